/*
 * Runs a Dispatcher over a hand-made command table and checks how calls are decoded, answered and
 * kept apart. A test sends a name and JSON text through the fixture; the dispatcher finds the row,
 * decodes the arguments by their declared types and runs the handler, and the Answer comes back
 * through a promise. A result carries JSON text, a refusal a plain message, and an error a JSON
 * report. The slow and quick commands also write to a shared Trace, whose steps show whether
 * session holders overlapped.
 */
#include "tamblorix/app/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app_fixture.hpp"
#include "tamblorix/app/handlers.hpp"

namespace tamblorix::app::dispatch {
namespace {

using boost::asio::awaitable;
using error::CmdError;
using Kind = Answer::Kind;

// Suspends the coroutine and not its thread, so a waiting command leaves the runtime's threads
// free for others. The timer lives in the coroutine frame and so outlasts the wait.
awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// What the slow commands did, in order, to see whether they overlapped. A slow command holds on
// until the test lets it go, so what it lets happen meanwhile does not hang on a machine's speed.
struct Trace {
  // Guards steps, which handlers append to on runtime threads while the test thread reads. The
  // released flag is atomic because the slow command polls it without this lock.
  std::mutex mutex;
  std::vector<std::string> steps;
  std::atomic<bool> released{false};
  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
};

// A table shaped like the real one (names, argument types, rules), whose handlers report what
// they received instead of touching a drive.
std::vector<CommandSpec> test_table(std::shared_ptr<Trace> trace) {
  // A row gives the command name, its arguments, the session rule and the handler. A true after an
  // argument's type makes it optional: absent or null then reads as no value, where a required
  // argument is refused.
  std::vector<CommandSpec> table;
  table.push_back({"sync_now", {}, SessionRule::kNone, [](Call&) -> awaitable<CmdResult<Json>> {
                     co_return Json(nullptr);
                   }});
  table.push_back({"nodes_list",
                   {{"parentId", ArgType::kText, true}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     // The session is held until the handler's frame ends. When it can't be had,
                     // its error becomes the command's own answer.
                     auto session = co_await call.session();
                     if (!session) co_return std::unexpected(std::move(session).error());
                     const auto parent = call.args().get_optional<std::string>("parentId");
                     co_return Json{{"parent", parent.value_or("root")}};
                   }});
  table.push_back(
      {"sync_status", {}, SessionRule::kQuiet, [](Call& call) -> awaitable<CmdResult<Json>> {
         // Takes the session just as nodes_list does; only the row's kQuiet rule differs, so a
         // difference in the activity clock between the two comes from the rule.
         auto session = co_await call.session();
         if (!session) co_return std::unexpected(std::move(session).error());
         co_return Json::object();
       }});
  table.push_back({"audit_list",
                   {{"limit", ArgType::kUint64}, {"beforeId", ArgType::kText, true}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     Json echo{{"limit", call.args().get<std::uint64_t>("limit")}};
                     // The key is echoed only when a value arrived, so a request with a null
                     // beforeId must answer {"limit":20} with no second key.
                     if (auto before = call.args().get_optional<std::string>("beforeId")) {
                       echo["beforeId"] = *before;
                     }
                     co_return echo;
                   }});
  table.push_back({"nodes_rename",
                   {{"nodeId", ArgType::kText}, {"name", ArgType::kText}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     // Arguments are checked before the session is taken.
                     auto id = handlers::parse_node(call.args().get<std::string>("nodeId"));
                     // A bad id passes argument decoding, since it is text, and fails here. The
                     // caller therefore gets an error report and not a refusal.
                     if (!id) co_return std::unexpected(std::move(id).error());
                     co_return Json{{"id", id->to_string()}};
                   }});
  table.push_back({"settings_set",
                   {{"lockTimeoutSeconds", ArgType::kInt64, true},
                    {"versionRetention", ArgType::kVersionRetention, true},
                    {"syncEnabled", ArgType::kBool, true},
                    {"uploadSlots", ArgType::kUint32, true}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     const Args& args = call.args();
                     // Reply keys keep the order in which they are added below, and the expected
                     // body is compared as text. Moving one of these blocks breaks that comparison
                     // even though the JSON means the same.
                     Json echo = Json::object();
                     if (auto v = args.get_optional<std::int64_t>("lockTimeoutSeconds")) {
                       echo["lockTimeoutSeconds"] = *v;
                     }
                     // The value comes in as an array of three numbers and goes out as an object:
                     // [5,30,12] becomes keepLast 5, keepDailyDays 30 and keepWeeklyWeeks 12.
                     if (auto v = args.get_optional<dto::VersionRetentionDto>("versionRetention")) {
                       echo["versionRetention"] = dto::to_json(*v);
                     }
                     if (auto v = args.get_optional<bool>("syncEnabled")) echo["syncEnabled"] = *v;
                     if (auto v = args.get_optional<std::uint32_t>("uploadSlots")) {
                       echo["uploadSlots"] = *v;
                     }
                     co_return echo;
                   }});
  table.push_back({"nodes_move",
                   {{"nodeIds", ArgType::kTextList}, {"newParentId", ArgType::kText, true}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     co_return Json(call.args().get<std::vector<std::string>>("nodeIds"));
                   }});
  table.push_back(
      {"backup_restore",
       {{"archivePath", ArgType::kText},
        {"passphrase", ArgType::kSecret},
        {"mode", ArgType::kBackupMode}},
       SessionRule::kNone,
       [](Call& call) -> awaitable<CmdResult<Json>> {
         const auto& passphrase = call.args().get<base::SecretBytes>("passphrase");
         co_return Json{
             {"mode", contracts::enums::as_str(call.args().get<dto::BackupModeDto>("mode"))},
             {"passphrase", std::string(passphrase.span().begin(), passphrase.span().end())}};
       }});
  table.push_back({"providers_add",
                   {{"providerType", ArgType::kText},
                    {"displayName", ArgType::kText},
                    {"config", ArgType::kSecretMap}},
                   SessionRule::kActive,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     Json echo = Json::object();
                     // Each value of the map is held as secret bytes and copied into a string for
                     // the echo. One value that isn't text, such as a numeric port, refuses the
                     // whole call before this loop.
                     for (const auto& [key, value] : call.args().get<SecretMap>("config")) {
                       echo[key] = std::string(value.span().begin(), value.span().end());
                     }
                     co_return echo;
                   }});
  table.push_back(
      {"test_throws", {}, SessionRule::kActive, [](Call& call) -> awaitable<CmdResult<Json>> {
         // Taken before the throw on purpose: unwinding has to release it, and a later session
         // command shows whether it did.
         auto session = co_await call.session();
         throw std::runtime_error("handler failed");
         co_return Json();
       }});
  table.push_back({"test_misread",
                   {{"name", ArgType::kText}},
                   SessionRule::kNone,
                   [](Call& call) -> awaitable<CmdResult<Json>> {
                     // Asks for a bool where the row declares text. The mismatch throws inside the
                     // handler, so it is answered like any other exception.
                     co_return Json(call.args().get<bool>("name"));
                   }});
  table.push_back(
      {"test_wrong_rule", {}, SessionRule::kNone, [](Call& call) -> awaitable<CmdResult<Json>> {
         // The row says kNone, so asking for the session fails with dispatch:session_rule instead
         // of handing one out.
         auto session = co_await call.session();
         if (!session) co_return std::unexpected(std::move(session).error());
         co_return Json();
       }});
  table.push_back(
      {"test_not_utf8", {}, SessionRule::kNone, [](Call&) -> awaitable<CmdResult<Json>> {
         // C3 A9 is a valid character, while the byte FF can't occur in UTF-8. The reply thus
         // mixes text that must survive with text that must be replaced.
         co_return Json{{"name", "caf\xC3\xA9 \xFF"}};
       }});
  table.push_back(
      {"test_never_ends", {}, SessionRule::kNone, [](Call&) -> awaitable<CmdResult<Json>> {
         // Far longer than a test runs, so this command ends only when the runtime is torn down.
         co_await sleep_for(std::chrono::hours(1));
         co_return Json();
       }});
  table.push_back({"test_slow",
                   {{"tag", ArgType::kText}},
                   SessionRule::kActive,
                   [trace](Call& call) -> awaitable<CmdResult<Json>> {
                     // Lives to the end of the handler, past the wait and the "out" step. The next
                     // holder can therefore record its "in" only after this one's "out".
                     auto session = co_await call.session();
                     const std::string tag = call.args().get<std::string>("tag");
                     trace->add(tag + " in");
                     while (!trace->released) co_await sleep_for(std::chrono::milliseconds(1));
                     trace->add(tag + " out");
                     co_return Json();
                   }});
  table.push_back(
      {"test_quick", {}, SessionRule::kNone, [trace](Call&) -> awaitable<CmdResult<Json>> {
         trace->add("quick");
         co_return Json();
       }});
  return table;
}

// Counts the answers to each call made through send or call, and checks the counts once the
// runtime is gone.
class Dispatch : public testing::AppStateTest {
 protected:
  // One per call, shared between the fixture and the callback, so a late answer still finds a live
  // promise and counter.
  struct Pending {
    std::promise<Answer> promise;
    std::atomic<int> answers{0};
  };

  std::future<Answer> send(std::string_view name, const std::string& args) {
    auto pending = std::make_shared<Pending>();
    pending_.push_back(pending);
    auto answer = pending->promise.get_future();
    dispatcher_.invoke(name, nlohmann::json::parse(args), [pending](Answer a) {
      // Only the first answer sets the promise, since setting it twice throws. A second answer
      // still raises the count, and TearDown reports it.
      if (pending->answers.fetch_add(1) == 0) pending->promise.set_value(std::move(a));
    });
    return answer;
  }

  Answer call(std::string_view name, const std::string& args = "{}") {
    auto answer = send(name, args);
    // A call that takes over 30 seconds is recorded as a failure under its name; get() then goes
    // on waiting for the answer.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return answer.get();
  }

  // Every call was answered exactly once, including those the runtime dropped on the way out.
  void TearDown() override {
    // The runtime goes first, because dropping unfinished commands is what answers them. Counting
    // earlier could find a call still at zero.
    runtime_.reset();
    for (const auto& pending : pending_) EXPECT_EQ(pending->answers.load(), 1);
  }

  // Declared before dispatcher_, as is runtime_: members are built in declaration order, and the
  // dispatcher's initialiser uses both.
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
  std::unique_ptr<base::runtime::Runtime> runtime_ = std::make_unique<base::runtime::Runtime>(2, 2);
  Dispatcher dispatcher_{runtime_->executor(), app_.get(), test_table(trace_)};
  std::vector<std::shared_ptr<Pending>> pending_;
};

TEST_F(Dispatch, NamesMatchExactlyAndArgumentsDecodeByTheirDeclaredTypes) {
  struct Case {
    const char* name;
    const char* args;
    Kind kind;
    const char* body;
  };
  // Bodies are compared as exact text, so the wording of a refusal is fixed too. The numbers sit
  // at the edges: 4294967296 is 2^32, one above the largest u32, and 9223372036854775808 is 2^63,
  // one above the largest i64. Unknown keys are ignored, and an array in place of the argument
  // object reads as having no keys, so a required argument counts as missing.
  const Case cases[] = {
      {"sync_now", "{}", Kind::kResult, "null"},
      {"Sync_now", "{}", Kind::kRefusal, "Command Sync_now not found"},
      {"sync_now ", "{}", Kind::kRefusal, "Command sync_now  not found"},
      {"sync", "{}", Kind::kRefusal, "Command sync not found"},
      {"", "{}", Kind::kRefusal, "Command  not found"},
      {"nodes_list", "{}", Kind::kResult, R"({"parent":"root"})"},
      {"nodes_list", R"({"parentId":null})", Kind::kResult, R"({"parent":"root"})"},
      {"nodes_list", R"({"parentId":"p","unused":[1,2]})", Kind::kResult, R"({"parent":"p"})"},
      {"nodes_list", R"({"parentId":5})", Kind::kRefusal,
       "invalid args `parentId` for command `nodes_list`: invalid type: number, expected a string"},
      {"audit_list", "{}", Kind::kRefusal,
       "invalid args `limit` for command `audit_list`: command audit_list missing required key "
       "limit"},
      {"audit_list", "[1]", Kind::kRefusal,
       "invalid args `limit` for command `audit_list`: command audit_list missing required key "
       "limit"},
      {"audit_list", R"({"limit":"5"})", Kind::kRefusal,
       "invalid args `limit` for command `audit_list`: invalid type: string, expected u64"},
      {"audit_list", R"({"limit":-1})", Kind::kRefusal,
       "invalid args `limit` for command `audit_list`: invalid value: integer `-1`, expected u64"},
      {"audit_list", R"({"limit":1.5})", Kind::kRefusal,
       "invalid args `limit` for command `audit_list`: invalid type: number, expected u64"},
      {"audit_list", R"({"limit":20,"beforeId":null})", Kind::kResult, R"({"limit":20})"},
      {"nodes_rename", "{}", Kind::kRefusal,
       "invalid args `nodeId` for command `nodes_rename`: command nodes_rename missing required "
       "key nodeId"},
      {"nodes_rename", R"({"nodeId":null,"name":"x"})", Kind::kRefusal,
       "invalid args `nodeId` for command `nodes_rename`: invalid type: null, expected a string"},
      {"settings_set", "{}", Kind::kResult, "{}"},
      {"settings_set", R"({"versionRetention":[5,30,12],"uploadSlots":3,"syncEnabled":true,
                           "lockTimeoutSeconds":-1})",
       Kind::kResult,
       R"({"lockTimeoutSeconds":-1,"versionRetention":{"keepLast":5,"keepDailyDays":30,)"
       R"("keepWeeklyWeeks":12},"syncEnabled":true,"uploadSlots":3})"},
      {"settings_set", R"({"versionRetention":[5,30]})", Kind::kRefusal,
       "invalid args `versionRetention` for command `settings_set`: invalid length 2, expected 3 "
       "elements"},
      {"settings_set", R"({"syncEnabled":"yes"})", Kind::kRefusal,
       "invalid args `syncEnabled` for command `settings_set`: invalid type: string, expected a "
       "boolean"},
      {"settings_set", R"({"uploadSlots":4294967296})", Kind::kRefusal,
       "invalid args `uploadSlots` for command `settings_set`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"settings_set", R"({"lockTimeoutSeconds":9223372036854775808})", Kind::kRefusal,
       "invalid args `lockTimeoutSeconds` for command `settings_set`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"nodes_move", R"({"nodeIds":["a","b"]})", Kind::kResult, R"(["a","b"])"},
      {"nodes_move", R"({"nodeIds":["a",1]})", Kind::kRefusal,
       "invalid args `nodeIds` for command `nodes_move`: invalid type: number, expected a string"},
      {"nodes_move", R"({"nodeIds":"a"})", Kind::kRefusal,
       "invalid args `nodeIds` for command `nodes_move`: invalid type: string, expected a "
       "sequence"},
      {"backup_restore", R"({"archivePath":"/a","passphrase":"p \u00e9","mode":"metadata_only"})",
       Kind::kResult, "{\"mode\":\"metadata_only\",\"passphrase\":\"p \xC3\xA9\"}"},
      {"backup_restore", R"({"archivePath":"/a","passphrase":5,"mode":"full"})", Kind::kRefusal,
       "invalid args `passphrase` for command `backup_restore`: invalid type: number, expected a "
       "string"},
      {"backup_restore", R"({"archivePath":"/a","passphrase":"p","mode":"FULL"})", Kind::kRefusal,
       "invalid args `mode` for command `backup_restore`: unknown variant `FULL`, expected `full` "
       "or `metadata_only`"},
      {"providers_add",
       R"({"providerType":"webdav","displayName":"d","config":{"url":"u","password":"pw"}})",
       Kind::kResult, R"({"password":"pw","url":"u"})"},
      {"providers_add", R"({"providerType":"webdav","displayName":"d","config":["u"]})",
       Kind::kRefusal,
       "invalid args `config` for command `providers_add`: invalid type: array, expected a map"},
      {"providers_add",
       R"({"providerType":"webdav","displayName":"d","config":{"url":"u","port":5}})",
       Kind::kRefusal,
       "invalid args `config` for command `providers_add`: invalid type: number, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.name, c.args);
    // EXPECT and not ASSERT, so one wrong row doesn't hide the rows after it; the name and
    // arguments say which row failed.
    EXPECT_EQ(answer.kind, c.kind) << c.name << " " << c.args;
    EXPECT_EQ(answer.body, c.body) << c.name << " " << c.args;
  }
}

TEST_F(Dispatch, ReportsWhetherTheNameWasRecognised) {
  // Calls invoke directly, since send drops its return value. These two calls have no Pending
  // entry, so TearDown doesn't count their answers.
  EXPECT_TRUE(dispatcher_.invoke("sync_now", nullptr, [](Answer) {}));
  EXPECT_FALSE(dispatcher_.invoke("sync_nowx", nullptr, [](Answer) {}));
  EXPECT_NE(dispatcher_.find("audit_list"), nullptr);
  EXPECT_EQ(dispatcher_.find("audit_lis"), nullptr);
}

// The kind is checked first, but parsing goes ahead either way: a refusal's plain message would
// then throw as invalid JSON.
nlohmann::json report_of(const Answer& answer) {
  EXPECT_EQ(answer.kind, Kind::kError) << answer.body;
  return nlohmann::json::parse(answer.body);
}

TEST_F(Dispatch, CommandFailuresAreErrorReports) {
  const auto invalid = report_of(call("nodes_rename", R"({"nodeId":"zzz","name":"x"})"));
  EXPECT_EQ(invalid["code"], "invalid_input");
  EXPECT_EQ(invalid["detail"], "node_id:invalid");
  // Fixes the number of fields in a report, so adding or dropping one has to be a deliberate
  // change here as well.
  EXPECT_EQ(invalid.size(), 7u);

  const auto wrong_rule = report_of(call("test_wrong_rule"));
  EXPECT_EQ(wrong_rule["detail"], "dispatch:session_rule");
}

// A handler that throws, or that misreads its own arguments, is still answered once, and the
// session it held is free again.
TEST_F(Dispatch, AThrowingCommandIsAnsweredOnceAndReleasesTheSession) {
  // Must exist before the failing call to catch the line it logs.
  testing::LogCapture log;
  const auto thrown = report_of(call("test_throws"));
  EXPECT_EQ(thrown["code"], "internal");
  EXPECT_EQ(thrown["detail"], "command:exception");
  EXPECT_EQ(report_of(call("test_misread", R"({"name":"n"})"))["detail"], "command:exception");
  // This command waits for the session, so it would not finish if the one that threw still held
  // it.
  EXPECT_EQ(call("nodes_list").kind, Kind::kResult);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error command threw command=test_throws error=handler failed"),
            lines.end());
}

TEST_F(Dispatch, RepliesThatAreNotUtf8AreRepairedNotFailed) {
  const Answer answer = call("test_not_utf8");
  EXPECT_EQ(answer.kind, Kind::kResult);
  // The stray byte FF becomes EF BF BD, the UTF-8 form of the replacement character, while the
  // valid C3 A9 before it is kept.
  EXPECT_EQ(answer.body, "{\"name\":\"caf\xC3\xA9 \xEF\xBF\xBD\"}");
}

TEST_F(Dispatch, AnAbandonedCommandIsStillAnswered) {
  // Uses send because call would wait for an answer that comes only after the runtime is reset.
  auto answer = send("test_never_ends", "{}");
  runtime_.reset();
  // A wait of zero means the answer must already be there when reset() returns. TearDown's own
  // reset then finds an empty pointer and does nothing.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto report = report_of(answer.get());
  EXPECT_EQ(report["detail"], "command:abandoned");
}

// The session rule of the row decides whether the call counts as activity; a refused call never
// reaches the session.
TEST_F(Dispatch, QuietRowsLeaveTheActivityClockAndRefusalsTakeNoSession) {
  // Moves the time away from the start value; without this, activity that was recorded and
  // activity that was not would look the same.
  clock_.advance(100);
  EXPECT_EQ(call("sync_status").kind, Kind::kResult);
  EXPECT_EQ(app_->last_activity(), testing::kStartTime);
  // The row is kActive, but the number fails decoding before the handler runs, so the clock stays
  // where it was.
  EXPECT_EQ(call("nodes_list", R"({"parentId":5})").kind, Kind::kRefusal);
  EXPECT_EQ(app_->last_activity(), testing::kStartTime);
  // The same row with valid arguments moves the last activity to the current time, which shows
  // that the two checks above could have failed.
  EXPECT_EQ(call("nodes_list").kind, Kind::kResult);
  EXPECT_EQ(app_->last_activity(), clock_.now());
}

TEST_F(Dispatch, QuietPollsOfAnIdleWindowLetTheDriveLock) {
  open_drive();
  // The polls advance the clock by 200 times 5, or 1000, with nothing that counts as activity. The
  // drive must lock exactly once along the way, and polls after the lock still get a result.
  for (int poll = 0; poll < 200; ++poll) {
    clock_.advance(5);
    EXPECT_EQ(call("sync_status").kind, Kind::kResult);
  }
  EXPECT_EQ(lock_events(false), 1u);
}

// Commands that hold the session run one at a time; one that takes no session answers meanwhile.
TEST_F(Dispatch, SessionHoldersRunOneAfterAnotherWhileOthersAnswer) {
  auto first = send("test_slow", R"({"tag":"first"})");
  auto second = send("test_slow", R"({"tag":"second"})");
  // Let the first take the session before the quick call.
  while (true) {
    {
      // The lock covers only the look at steps and is released before the sleep, so the handler
      // can add its entry in between.
      std::lock_guard lock(trace_->mutex);
      if (!trace_->steps.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Answered while released is still false, so the first slow command holds the session at this
  // moment and the second is waiting.
  EXPECT_EQ(call("test_quick").kind, Kind::kResult);
  // One flag frees both commands: the holder finishes, and the other finds it set once it gets the
  // session.
  trace_->released = true;
  first.get();
  second.get();
  // Both started together, so either may reach the session first; they never overlap.
  const auto& steps = trace_->steps;
  // Two entries for each slow command and one for the quick one. It has to be an ASSERT because
  // steps[0] is read next.
  ASSERT_EQ(steps.size(), 5u);
  // The text before the space is the tag: "second in" gives "second", so b is "first" and the
  // expected order is second in, quick, second out, first in, first out.
  const std::string a = steps[0].substr(0, steps[0].find(' '));
  const std::string b = a == "first" ? "second" : "first";
  EXPECT_EQ(steps,
            (std::vector<std::string>{a + " in", "quick", a + " out", b + " in", b + " out"}));
}

}  // namespace
}  // namespace tamblorix::app::dispatch
