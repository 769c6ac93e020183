// A softphone folder for tests, demos and benchmarks: its databases made from schema.sql, and a
// way to read rows back.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tolvane::test {

// The fixture's databases by file name, in the order schema.sql lists them.
std::vector<std::string> softphoneDatabaseNames();

// Creates one of the fixture's databases ("Config.sqlite", ...) in `folder`, replacing any file
// of that name.
Status createSoftphoneDatabase(const std::filesystem::path& folder, std::string_view filename);

// Creates every database of the fixture in `folder`.
Status createSoftphoneFolder(const std::filesystem::path& folder);

// Runs SQL (several statements allowed) on a database file with a connection of its own.
Status runSQL(const std::filesystem::path& file, std::string_view sql);

// Rows of a query, each column as SQLite's text of it; SQL NULL reads as "NULL". Use quote() in
// the query to tell texts, numbers and NULL apart.
using Rows = std::vector<std::vector<std::string>>;
Result<Rows> queryRows(const std::filesystem::path& file, std::string_view sql);

// While it lives, every SQLite connection opened in this process offers the SQL function
// midWrite(), which calls `onCall`. A trigger that calls midWrite() lets a test act in the middle
// of a writer's work, for instance read the file from a connection of its own. One at a time.
class MidWriteHook {
public:
    explicit MidWriteHook(std::function<void()> onCall);
    ~MidWriteHook();
    MidWriteHook(const MidWriteHook&) = delete;
    MidWriteHook& operator=(const MidWriteHook&) = delete;
};

// A lock on a database file held by a connection of its own until the object goes, as the
// softphone might hold one: a reader's shared lock (an open read transaction) or a writer's
// reserved lock (BEGIN IMMEDIATE). `ok` tells whether the lock was taken.
class HeldLock {
public:
    enum class Kind { Read, Write };
    HeldLock(const std::filesystem::path& file, Kind kind);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    Status ok;

private:
    struct Holder;
    std::unique_ptr<Holder> holder_;
};

}  // namespace tolvane::test
