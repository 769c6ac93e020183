// The floor of run mode's work, for the run-mode benchmark: a program that links only libcurl and
// SQLite, posts the same request to the same server, runs the same statements with the same
// values in the same transactions, starts the same stand-in softphone and waits for it. What it
// leaves out is what the applet adds on top: its configuration file and key, decoding the answer,
// its messages.
//
//   runmode-floor URL CA-FILE REQUEST-FILE PLAN-FILE PROGRAM-FOLDER
//
// The plan holds the statements, one per line, fields split by the byte 0x1f:
//   O <path>              open a database (closing the one before) with the applet's settings
//   X <sql>               run a statement without values (BEGIN IMMEDIATE, COMMIT)
//   P <slot> <sql>        prepare a statement into a slot
//   R <slot> <value>...   run the slot's statement; values are "i" + a number or "t" + a text
#include <curl/curl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { maxSlots = 16, maxValues = 32 };

static void die(const char* what, const char* detail) {
    fprintf(stderr, "runmode-floor: %s: %s\n", what, detail);
    exit(1);
}

static char* readAll(const char* path, size_t* size) {
    FILE* in = fopen(path, "rb");
    if (in == NULL) {
        die("cannot read", path);
    }
    fseek(in, 0, SEEK_END);
    long length = ftell(in);
    fseek(in, 0, SEEK_SET);
    char* bytes = malloc((size_t)length + 1);
    if (bytes == NULL || fread(bytes, 1, (size_t)length, in) != (size_t)length) {
        die("cannot read", path);
    }
    fclose(in);
    bytes[length] = '\0';
    *size = (size_t)length;
    return bytes;
}

struct Body {
    char* bytes;
    size_t size;
};

static size_t receive(char* data, size_t size, size_t count, void* user) {
    struct Body* body = user;
    size_t more = size * count;
    char* grown = realloc(body->bytes, body->size + more + 1);
    if (grown == NULL) {
        return 0;
    }
    memcpy(grown + body->size, data, more);
    body->bytes = grown;
    body->size += more;
    return more;
}

static void post(const char* url, const char* caFile, const char* requestFile) {
    size_t requestSize = 0;
    char* request = readAll(requestFile, &requestSize);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    struct curl_slist* headers = curl_slist_append(NULL, "Content-Type: application/json");
    struct Body body = {NULL, 0};
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)requestSize);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200 || body.size == 0) {
        die("the request failed", curl_easy_strerror(rc));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    free(body.bytes);
    free(request);
}

static sqlite3* openDatabase(const char* path) {
    sqlite3* db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                        SQLITE_OPEN_FULLMUTEX, NULL) != SQLITE_OK) {
        die("cannot open", path);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA locking_mode = NORMAL", NULL, NULL, NULL);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", NULL, NULL, NULL);
    return db;
}

static void closeDatabase(sqlite3* db, sqlite3_stmt** slots) {
    for (int i = 0; i < maxSlots; ++i) {
        sqlite3_finalize(slots[i]);
        slots[i] = NULL;
    }
    sqlite3_close_v2(db);
}

static void writeRows(const char* planFile) {
    size_t size = 0;
    char* plan = readAll(planFile, &size);
    sqlite3* db = NULL;
    sqlite3_stmt* slots[maxSlots] = {NULL};
    char* fields[maxValues + 2];
    for (char* line = plan; line < plan + size;) {
        char* end = strchr(line, '\n');
        if (end == NULL) {
            end = plan + size;
        }
        *end = '\0';
        int count = 0;
        for (char* field = line; field != NULL && count < maxValues + 2; ++count) {
            fields[count] = field;
            char* separator = strchr(field, '\x1f');
            if (separator != NULL) {
                *separator = '\0';
                field = separator + 1;
            } else {
                field = NULL;
            }
        }
        switch (line[0]) {
            case 'O':
                if (db != NULL) {
                    closeDatabase(db, slots);
                }
                db = openDatabase(fields[1]);
                break;
            case 'X':
                if (sqlite3_exec(db, fields[1], NULL, NULL, NULL) != SQLITE_OK) {
                    die(fields[1], sqlite3_errmsg(db));
                }
                break;
            case 'P':
                if (sqlite3_prepare_v3(db, fields[2], -1, SQLITE_PREPARE_PERSISTENT,
                                       &slots[atoi(fields[1])], NULL) != SQLITE_OK) {
                    die(fields[2], sqlite3_errmsg(db));
                }
                break;
            case 'R': {
                sqlite3_stmt* statement = slots[atoi(fields[1])];
                for (int i = 2; i < count; ++i) {
                    const char* value = fields[i];
                    if (value[0] == 'i') {
                        sqlite3_bind_int64(statement, i - 1, strtoll(value + 1, NULL, 10));
                    } else {
                        sqlite3_bind_text(statement, i - 1, value + 1, -1, SQLITE_STATIC);
                    }
                }
                if (sqlite3_step(statement) != SQLITE_DONE) {
                    die(sqlite3_sql(statement), sqlite3_errmsg(db));
                }
                sqlite3_reset(statement);
                break;
            }
            default:
                break;
        }
        line = end + 1;
    }
    if (db != NULL) {
        closeDatabase(db, slots);
    }
    free(plan);
}

static void startSoftphone(const char* folder) {
    size_t length = strlen(folder) + sizeof "/Tolvane.exe";
    char* path = malloc(length);
    snprintf(path, length, "%s/Tolvane.exe", folder);
    if (chdir(folder) != 0) {
        die("cannot enter", folder);
    }
    char* argv[] = {path, NULL};
    pid_t child = 0;
    if (posix_spawn(&child, path, NULL, NULL, argv, environ) != 0) {
        die("cannot start", path);
    }
    int status = 0;
    waitpid(child, &status, 0);
    free(path);
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: runmode-floor URL CA-FILE REQUEST-FILE PLAN-FILE PROGRAM-FOLDER\n");
        return 2;
    }
    post(argv[1], argv[2], argv[3]);
    writeRows(argv[4]);
    startSoftphone(argv[5]);
    return 0;
}
