// A softphone folder for tests, demos and benchmarks: its databases made from schema.sql, and a
// way to read rows back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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

// A lock on a database file held by a connection of its own, on a thread of its own, as the
// softphone might hold one: a reader's shared lock (an open read transaction), a writer's
// reserved lock (BEGIN IMMEDIATE) or an exclusive lock (BEGIN EXCLUSIVE, which shuts readers out
// too). `sql` runs inside the lock and is committed when it ends. The lock ends with release(),
// when the object goes, or once `longest` has passed. `ok` tells whether the lock was taken.
class HeldLock {
public:
    enum class Kind { Read, Write, Exclusive };
    HeldLock(const std::filesystem::path& file, Kind kind, std::string_view sql = {},
             std::chrono::milliseconds longest = std::chrono::hours(1));
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    void release();

    Status ok;

private:
    std::promise<void> release_;
    std::thread holder_;
};

}  // namespace tolvane::test
