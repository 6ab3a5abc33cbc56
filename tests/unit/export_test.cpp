// The export to a directory: its layout and values, what a rerun writes, and
// what a failure leaves. The databases are made here, with the index's
// conventions (STRICT tables, a day on every table of recordings' rows, a
// generation on recordings).
#include "export/core.h"
#include "export/export.h"
#include "index/schema.h"
#include "platform/os.h"
#include "support/log_text.h"
#include "support/temp_dir.h"
#include "verbs.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#ifdef VT_HAVE_ZLIB
#include <zlib.h>
#endif

#include <atomic>
#include <map>
#include <sstream>

namespace {

namespace fs = boost::filesystem;
namespace ex = vt::exporter;
using nlohmann::json;

class Db {
public:
    explicit Db(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        exec("PRAGMA journal_mode = WAL");
    }
    ~Db() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
    }

private:
    sqlite3* db_ = nullptr;
};

// Two days of recordings, their pings, and a dictionary.
void makeIndex(Db& db) {
    db.exec(R"(
        PRAGMA user_version = 4;
        CREATE TABLE recordings (id INTEGER PRIMARY KEY, day TEXT NOT NULL, generation INTEGER NOT NULL,
                                 user INTEGER NOT NULL) STRICT;
        CREATE TABLE pings (recording INTEGER NOT NULL, day TEXT NOT NULL, ms REAL, raw BLOB, note ANY) STRICT;
        CREATE TABLE kinds (id INTEGER PRIMARY KEY, name TEXT NOT NULL) STRICT;
        INSERT INTO recordings VALUES (1, '2026-03-01', 1, 11), (2, '2026-03-01', 1, 12), (3, '2026-03-02', 1, 13);
        INSERT INTO pings VALUES (1, '2026-03-01', 12.5, x'00ff', 'a'), (1, '2026-03-01', NULL, NULL, 7),
                                 (2, '2026-03-01', 3.0, NULL, CAST(x'41ff42' AS TEXT)),
                                 (3, '2026-03-02', 1e300, NULL, NULL);
        INSERT INTO kinds VALUES (1, 'ping'), (2, 'key');
    )");
}

bool readGzip(const std::string& path, std::string& out) {
#ifdef VT_HAVE_ZLIB
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[4096];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    int err = Z_OK;
    gzerror(f, &err);
    gzclose(f);
    return n == 0 && err == Z_OK;
#else
    (void)path;
    (void)out;
    return false;
#endif
}

// The rows of a part file; fails the test when it is not a whole gzip of JSON lines.
std::vector<json> rows(const std::string& path) {
    std::string text;
    EXPECT_TRUE(readGzip(path, text)) << path;
    std::vector<json> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
}

std::string part(const testsupport::TempDir& dir, const std::string& table, const std::string& day = "") {
    fs::path p = fs::path(dir.path()) / "out" / table;
    if (!day.empty()) p /= "day=" + day;
    return (p / "part-0.jsonl.gz").string();
}

// Every file under the export, by path relative to it.
std::vector<std::string> files(const std::string& root) {
    std::vector<std::string> out;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (fs::is_regular_file(it->path())) out.push_back(fs::relative(it->path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Export {
    ex::Status status;
    ex::Summary summary;
    std::string error;
};

Export exportTo(const std::string& db, const std::string& out, const std::atomic<bool>* stop = nullptr) {
    Export e;
    ex::Options options;
    options.stop = stop;
    e.status = ex::toLake(db, out, options, e.summary, e.error);
    return e;
}

class LakeExport : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VT_HAVE_ZLIB
        GTEST_SKIP() << "no zlib to read the export back";
#endif
        db = std::make_unique<Db>(dbPath);
        makeIndex(*db);
    }
    testsupport::TempDir dir;
    const std::string dbPath = dir.join("index.db"), out = dir.join("out");
    std::unique_ptr<Db> db;
};

TEST_F(LakeExport, EveryTableByDayWithItsTypesAndNulls) {
    const Export e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten, 2u);
    EXPECT_EQ(e.summary.rows, 3u + 4u + 2u);
    EXPECT_EQ(files(out), (std::vector<std::string>{
                              "_manifest.json", "_schema.json", "kinds/part-0.jsonl.gz",
                              "pings/day=2026-03-01/part-0.jsonl.gz", "pings/day=2026-03-02/part-0.jsonl.gz",
                              "recordings/day=2026-03-01/part-0.jsonl.gz",
                              "recordings/day=2026-03-02/part-0.jsonl.gz"}));

    // Numbers as numbers, null as null, a blob as hex, text that is not UTF-8
    // mended; the day is in the path, not in the rows.
    const std::vector<json> p = rows(part(dir, "pings", "2026-03-01"));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], json::parse(R"({"recording":1,"ms":12.5,"raw":"00ff","note":"a"})"));
    EXPECT_TRUE(p[0]["recording"].is_number_integer());
    EXPECT_EQ(p[1], json::parse(R"({"recording":1,"ms":null,"raw":null,"note":7})"));
    EXPECT_EQ(p[2]["note"], "A\xEF\xBF\xBD" "B");
    EXPECT_TRUE(p[2]["ms"].is_number_float());
    EXPECT_EQ(rows(part(dir, "pings", "2026-03-02"))[0]["ms"].get<double>(), 1e300);
    EXPECT_EQ(rows(part(dir, "kinds")).size(), 2u);
    EXPECT_EQ(rows(part(dir, "kinds"))[1], json::parse(R"({"id":2,"name":"key"})"));

    const json schema = json::parse(testsupport::readBytes(dir.join("out/_schema.json")));
    EXPECT_EQ(schema["schema_version"], 4);
    EXPECT_EQ(schema["tables"]["pings"]["columns"],
              json::parse(R"([{"name":"recording","type":"INTEGER","nullable":false},
                              {"name":"ms","type":"REAL","nullable":true},
                              {"name":"raw","type":"BLOB","nullable":true},
                              {"name":"note","type":"ANY","nullable":true}])"));
    EXPECT_EQ(schema["tables"]["pings"]["partition"]["name"], "day");
    EXPECT_FALSE(schema["tables"]["kinds"].contains("partition"));
}

TEST_F(LakeExport, ARerunRewritesOnlyTheDaysThatChangedEachWhole) {
    ASSERT_EQ(exportTo(dbPath, out).status, ex::Status::Done);
    // Nothing changed: nothing written.
    Export e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten + e.summary.daysRemoved + e.summary.dictionaries, 0u);

    // A mark on each day's file tells which were written again.
    const std::string day1 = part(dir, "pings", "2026-03-01"), day2 = part(dir, "pings", "2026-03-02");
    testsupport::writeBytes(day2, "left alone");
    testsupport::writeBytes(day1, "left alone");
    // A recording of the first day replaced by a later ingest, with fewer rows.
    db->exec("UPDATE recordings SET generation = 2 WHERE id = 1; DELETE FROM pings WHERE recording = 1 AND ms IS NULL;"
             "INSERT INTO kinds VALUES (3, 'fact')");
    e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten, 1u);
    EXPECT_EQ(e.summary.dictionaries, 1u);
    EXPECT_EQ(e.summary.generation, 2);
    EXPECT_EQ(rows(day1).size(), 2u);  // whole, and no row twice
    EXPECT_EQ(testsupport::readBytes(day2), "left alone");
    EXPECT_EQ(rows(part(dir, "kinds")).size(), 3u);
    EXPECT_EQ(json::parse(testsupport::readBytes(dir.join("out/_manifest.json")))["generation"], 2);

    // A recording removed from a day that keeps another: the day is written
    // again though no generation rose, and a temporary file that a killed
    // export left there goes with it.
    testsupport::writeBytes(day2, "left alone");
    const std::string stale = (fs::path(day1).parent_path() / ".part-0.jsonl.gz_1.tmp").string();
    testsupport::writeBytes(stale, "half");
    db->exec("DELETE FROM pings WHERE recording = 2; DELETE FROM recordings WHERE id = 2");
    e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten, 1u);
    EXPECT_EQ(rows(day1).size(), 1u);
    EXPECT_EQ(rows(part(dir, "recordings", "2026-03-01")).size(), 1u);
    EXPECT_EQ(testsupport::readBytes(day2), "left alone");
    EXPECT_FALSE(fs::exists(stale));

    // Every recording of a day gone: the day goes from every table.
    testsupport::writeBytes(day2, "left alone");
    db->exec("DELETE FROM pings WHERE day = '2026-03-02'; DELETE FROM recordings WHERE day = '2026-03-02';"
             "INSERT INTO recordings VALUES (4, '2026-03-05', 3, 14)");
    e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysRemoved, 1u);
    EXPECT_EQ(e.summary.daysWritten, 1u);
    EXPECT_FALSE(fs::exists(fs::path(day2).parent_path()));
    EXPECT_FALSE(fs::exists(fs::path(part(dir, "recordings", "2026-03-02")).parent_path()));
    EXPECT_EQ(rows(part(dir, "recordings", "2026-03-05")).size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(part(dir, "pings", "2026-03-05")).parent_path()));  // no pings that day
}

TEST_F(LakeExport, AnAddedColumnRewritesEveryDay) {
    ASSERT_EQ(exportTo(dbPath, out).status, ex::Status::Done);
    // A day that no manifest knows of (its state lost): a full export removes it.
    const std::string stray = part(dir, "pings", "2020-01-01");
    fs::create_directories(fs::path(stray).parent_path());
    testsupport::writeBytes(stray, "stray");
    db->exec("ALTER TABLE pings ADD COLUMN lost INTEGER; UPDATE pings SET lost = 5 WHERE day = '2026-03-02';"
             "PRAGMA user_version = 5");
    const Export e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_TRUE(e.summary.full);
    EXPECT_EQ(rows(part(dir, "pings", "2026-03-01"))[0]["lost"], nullptr);
    EXPECT_EQ(rows(part(dir, "pings", "2026-03-02"))[0]["lost"], 5);
    EXPECT_EQ(json::parse(testsupport::readBytes(dir.join("out/_schema.json")))["schema_version"], 5);
    EXPECT_FALSE(fs::exists(fs::path(stray).parent_path()));
}

TEST_F(LakeExport, AFailedOrStoppedExportLeavesNoHalfFileAndARerunCompletes) {
    ASSERT_EQ(exportTo(dbPath, out).status, ex::Status::Done);
    const std::string manifest = testsupport::readBytes(dir.join("out/_manifest.json"));
    db->exec("UPDATE recordings SET generation = 2; UPDATE pings SET ms = 1.5");

    // The disk fills up in a day's file, then (with more room) in the manifest.
    for (std::size_t room : {100u, 300u}) {
        std::size_t left = room;
        os::setWriteLimit([&left](std::size_t n) {
            const std::size_t taken = std::min(n, left);
            left -= taken;
            return taken;
        });
        const Export e = exportTo(dbPath, out);
        os::setWriteLimit(nullptr);
        EXPECT_EQ(e.status, ex::Status::TargetFailed);
        EXPECT_NE(e.error.find("the disk took"), std::string::npos) << e.error;
        EXPECT_EQ(testsupport::readBytes(dir.join("out/_manifest.json")), manifest);
        for (const std::string& f : files(out)) {
            EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
            std::string text;
            if (f.find(".gz") != std::string::npos) {
                EXPECT_TRUE(readGzip(dir.join("out/" + f), text)) << f;
            }
        }
    }

    // Stopped before its first day: nothing is marked as exported either.
    std::atomic<bool> stop{true};
    EXPECT_EQ(exportTo(dbPath, out, &stop).status, ex::Status::Interrupted);
    EXPECT_EQ(testsupport::readBytes(dir.join("out/_manifest.json")), manifest);

    const Export e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten, 2u);
    for (const json& r : rows(part(dir, "pings", "2026-03-01"))) EXPECT_EQ(r["ms"], 1.5);
    EXPECT_EQ(rows(part(dir, "pings", "2026-03-02"))[0]["ms"], 1.5);
}

TEST_F(LakeExport, RefusesWhatIsNotItsOwn) {
    // A directory with other things in it is never written into.
    testsupport::writeBytes(dir.join("notes.txt"), "mine");
    Export e = exportTo(dbPath, dir.path());
    EXPECT_EQ(e.status, ex::Status::Unreachable);
    EXPECT_FALSE(fs::exists(dir.join("pings")));

    // A database that is not an index, and one whose day is not a date (it names a directory).
    Db other(dir.join("other.db"));
    other.exec("CREATE TABLE t (x INTEGER)");
    EXPECT_EQ(exportTo(dir.join("other.db"), out).status, ex::Status::SourceFailed);
    // A table whose name is not plain (it names a directory and an SQL identifier).
    other.exec("CREATE TABLE recordings (day TEXT NOT NULL, generation INTEGER NOT NULL) STRICT;"
               "CREATE TABLE \"a/b\" (day TEXT NOT NULL) STRICT");
    e = exportTo(dir.join("other.db"), out);
    EXPECT_EQ(e.status, ex::Status::SourceFailed);
    EXPECT_NE(e.error.find("a/b"), std::string::npos) << e.error;
    db->exec("INSERT INTO recordings VALUES (9, '../../x', 1, 19)");
    e = exportTo(dbPath, out);
    EXPECT_EQ(e.status, ex::Status::SourceFailed);
    EXPECT_NE(e.error.find("../../x"), std::string::npos) << e.error;
    EXPECT_FALSE(fs::exists(dir.join("x")));

    // The command: a source that cannot be read is 1, a target that cannot be written 2.
    std::ostringstream o, err;
    EXPECT_EQ(vtl::exportIndex(dir.join("missing.db"), out, false, o, err), vtl::kNotWhole);
    EXPECT_EQ(vtl::exportIndex(dir.join("other.db"), dir.join("notes.txt"), false, o, err), vtl::kNotWhole);
    db->exec("DELETE FROM recordings WHERE id = 9");
    EXPECT_EQ(vtl::exportIndex(dbPath, dir.join("notes.txt"), false, o, err), vtl::kUsage);
    EXPECT_EQ(vtl::exportIndex(dbPath, out, false, o, err), vtl::kWhole) << err.str();
    EXPECT_NE(o.str().find("2 days written"), std::string::npos) << o.str();
}

}  // namespace

namespace {

TEST_F(LakeExport, AnExportOfAnotherIndexIsRewrittenWhole) {
    db->exec("CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) STRICT;"
             "INSERT INTO meta VALUES ('identity', 111), ('generation', 1)");
    ASSERT_EQ(exportTo(dbPath, out).status, ex::Status::Done);

    // The index made again from other logs: its generations start at 1 again.
    const std::string rebuilt = dir.join("rebuilt.db");
    {
        Db other(rebuilt);
        other.exec(R"(
            PRAGMA user_version = 4;
            CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) STRICT;
            INSERT INTO meta VALUES ('identity', 222), ('generation', 1);
            CREATE TABLE recordings (id INTEGER PRIMARY KEY, day TEXT NOT NULL, generation INTEGER NOT NULL,
                                     user INTEGER NOT NULL) STRICT;
            CREATE TABLE pings (recording INTEGER NOT NULL, day TEXT NOT NULL, ms REAL, raw BLOB, note ANY) STRICT;
            CREATE TABLE kinds (id INTEGER PRIMARY KEY, name TEXT NOT NULL) STRICT;
            INSERT INTO recordings VALUES (1, '2026-03-01', 1, 99);
            INSERT INTO pings VALUES (1, '2026-03-01', 7.0, NULL, NULL);
            INSERT INTO kinds VALUES (1, 'ping');
        )");
    }
    // Stopped at once, it is no base either: the next run rewrites all the same.
    std::atomic<bool> stop{true};
    EXPECT_EQ(exportTo(rebuilt, out, &stop).status, ex::Status::Interrupted);
    Export e = exportTo(rebuilt, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_TRUE(e.summary.otherIndex);
    EXPECT_TRUE(e.summary.full);
    EXPECT_EQ(e.summary.daysWritten, 1u);
    EXPECT_EQ(e.summary.daysRemoved, 1u);
    EXPECT_EQ(rows(part(dir, "recordings", "2026-03-01")), std::vector<json>{json::parse(R"({"id":1,"generation":1,"user":99})")});
    EXPECT_EQ(rows(part(dir, "pings", "2026-03-01")).size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(part(dir, "pings", "2026-03-02")).parent_path()));
    EXPECT_EQ(rows(part(dir, "kinds")).size(), 1u);
    EXPECT_EQ(json::parse(testsupport::readBytes(dir.join("out/_manifest.json")))["index_identity"], "222");
    // And then incremental again.
    e = exportTo(rebuilt, out);
    EXPECT_FALSE(e.summary.full);
    EXPECT_EQ(e.summary.daysWritten + e.summary.daysRemoved + e.summary.dictionaries, 0u);
}

TEST_F(LakeExport, OnlyAManifestMakesADirectoryAnEarlierExport) {
    // A _schema.json alone, or with a file of someone else's: no export's.
    const std::string lone = dir.join("lone"), mixed = dir.join("mixed");
    fs::create_directories(lone);
    fs::create_directories(mixed + "/pings");
    testsupport::writeBytes(lone + "/_schema.json", "{}");
    testsupport::writeBytes(mixed + "/_schema.json", "{}");
    testsupport::writeBytes(mixed + "/pings/part-0.jsonl.gz", "theirs");
    for (const std::string& target : {lone, mixed}) {
        const Export e = exportTo(dbPath, target);
        EXPECT_EQ(e.status, ex::Status::Unreachable) << target;
        EXPECT_NE(e.error.find("neither empty nor an earlier export"), std::string::npos) << e.error;
    }
    EXPECT_EQ(testsupport::readBytes(mixed + "/pings/part-0.jsonl.gz"), "theirs");
    EXPECT_EQ(testsupport::readBytes(lone + "/_schema.json"), "{}");

    // An export stopped before its first day has marked the directory as its own: the rerun completes it.
    std::atomic<bool> stop{true};
    EXPECT_EQ(exportTo(dbPath, out, &stop).status, ex::Status::Interrupted);
    EXPECT_FALSE(json::parse(testsupport::readBytes(dir.join("out/_manifest.json")))["complete"].get<bool>());
    const Export e = exportTo(dbPath, out);
    ASSERT_EQ(e.status, ex::Status::Done) << e.error;
    EXPECT_EQ(e.summary.daysWritten, 2u);
    EXPECT_TRUE(json::parse(testsupport::readBytes(dir.join("out/_manifest.json")))["complete"].get<bool>());
}

TEST(IndexIdentity, MadeWithTheIndexKeptAndGivenToAnOlderOne) {
    testsupport::TempDir dir;
    const std::string path = dir.join("index.db");
    auto identity = [&] {
        vt::index::Db db(path, vt::index::Db::Mode::ReadWrite);
        vt::index::prepareForWriting(db);
        return db.integer("SELECT value FROM meta WHERE name = 'identity'");
    };
    const std::int64_t first = identity();
    EXPECT_EQ(identity(), first);
    {
        vt::index::Db db(path, vt::index::Db::Mode::ReadWrite);
        db.exec("DELETE FROM meta WHERE name = 'identity'");
    }
    const std::int64_t given = identity();
    EXPECT_NE(given, first);
    testsupport::TempDir other;
    const std::string again = other.join("index.db");
    vt::index::Db db(again, vt::index::Db::Mode::ReadWrite);
    vt::index::prepareForWriting(db);
    EXPECT_NE(db.integer("SELECT value FROM meta WHERE name = 'identity'"), given);
}

// ---- PostgreSQL's URI is never repeated --------------------------------------

// What must not be in a message about the URI.
void expectNoSecret(const std::string& message, const std::vector<std::string>& secrets) {
    EXPECT_FALSE(message.empty());
    for (const std::string& s : secrets) EXPECT_EQ(message.find(s), std::string::npos) << s << " in: " << message;
}

TEST(PostgresSecrets, EveryPartOfTheUriIsHidden) {
    const std::string uri = "postgresql://bob:pa@ss%21w@db.example:5433,[::1]:6000/vt?password=other%20one";
    const auto secrets = ex::uriSecrets(uri);
    const std::string said = "could not translate host name \"ss!w@db.example\" to address\n"
                             "connection to \"[::1]:6000\" with pa@ss%21w or pa or other one or other%20one: " + uri +
                             "\n\tIs the server running?\n";
    const std::string hidden = ex::hideSecrets(said, secrets);
    expectNoSecret(hidden, {uri, "pa", "ss%21w", "ss!w", "db.example", "::1", "6000", "other one", "other%20one"});
    EXPECT_EQ(hidden.rfind("could not translate host name \"", 0), 0u) << hidden;
    EXPECT_NE(hidden.find("; Is the server running?"), std::string::npos) << hidden;  // one line
    EXPECT_EQ(hidden.find('\n'), std::string::npos) << hidden;
}

TEST(PostgresSecrets, AFailedConnectionSaysNeitherTheUriNorItsPassword) {
    if (!ex::havePostgres()) GTEST_SKIP() << "built without PostgreSQL";
    testsupport::TempDir dir;
    const std::string dbPath = dir.join("index.db");
    {
        Db db(dbPath);
        makeIndex(db);
    }
    // Each fails in libpq before any server is asked (port 1 of loopback has none).
    struct Case {
        std::string uri;
        std::vector<std::string> secrets;
    } cases[] = {
        {"postgresql://u:pw1234@[::1", {"pw1234", "[::1"}},
        {"postgresql://u:pa%zzss@127.0.0.1:1/x", {"pa%zzss", "127.0.0.1:1"}},
        {"postgresql://u:pa%00ss@127.0.0.1:1/x", {"pa%00ss", "127.0.0.1:1"}},
        {"postgresql://u:secret99@127.0.0.1:1/x", {"secret99", "127.0.0.1:1", "127.0.0.1", "port 1 "}},
        {"postgresql://127.0.0.1:1/x?password=q%20w", {"q w", "q%20w", "127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        ex::Summary s;
        std::string error;
        EXPECT_EQ(ex::toPostgres(dbPath, c.uri, ex::Options(), s, error), ex::Status::Unreachable);
        std::vector<std::string> all = c.secrets;
        all.push_back(c.uri);
        expectNoSecret(error, all);
    }
    // The command says that nothing was written, and repeats nothing either.
    std::ostringstream o, err;
    const std::string uri = "postgresql://u:secret99@127.0.0.1:1/x";
    EXPECT_EQ(vtl::exportIndex(dbPath, uri, false, o, err), vtl::kUsage);
    EXPECT_NE(err.str().find("PostgreSQL: cannot connect to the PostgreSQL server: "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("nothing was written"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("what was written is whole"), std::string::npos) << err.str();
    expectNoSecret(err.str(), {"secret99", "127.0.0.1"});
}

TEST(PostgresSecrets, CommandsThatReadAnIndexFileRefuseAUri) {
    const std::string uri = "postgresql://u:secret99@127.0.0.1:1/x";
    std::ostringstream o, err;
    vtl::IndexArgs args;
    args.database = uri;
    args.paths = {"a.vtl"};
    EXPECT_EQ(vtl::indexLogs(args, o, err), vtl::kUsage);
    EXPECT_NE(err.str().find("vtl index writes a SQLite file"), std::string::npos) << err.str();
    EXPECT_EQ(vtl::answer(uri, "SELECT 1", false, o, err), vtl::kUsage);
    EXPECT_EQ(vtl::exportIndex(uri, "out", false, o, err), vtl::kUsage);
    expectNoSecret(err.str(), {"secret99", "127.0.0.1", uri});
}

}  // namespace
