// The Save flow with a scripted Save panel: what the panel is asked, what is
// written, and the exact reply each outcome sends to the calling window.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "files/save_flow.h"
#include "lib/bridge.h"
#include "lib/file_util.h"
#include "lib/reply.h"

namespace bz {
namespace {

namespace fs = std::filesystem;

struct WaitingWindow : ScriptTarget {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> scripts;
  // May run on a different thread from the test's, so it appends under mu and then wakes reply.
  void eval(std::string s) override {
    std::lock_guard l(mu);
    scripts.push_back(std::move(s));
    cv.notify_all();
  }
  // The n-th reply, waiting up to 5 s for it.
  std::string reply(size_t n = 0) {
    std::unique_lock l(mu);
    // The predicate is tested before sleeping, so a reply that arrived earlier is found at once.
    // On a timeout the result is an empty string, which makes the caller's comparison fail instead
    // of hanging the test.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return scripts.size() > n; });
    return scripts.size() > n ? scripts[n] : "";
  }
};

// Keeps the callback along with what the panel was asked, so a test can answer several open panels
// later and in an order of its choosing.
struct Shown {
  WindowRef parent;
  std::string name;
  bool pdf_filter;
  PanelDone done;
};

struct FakePanel : SavePanel {
  std::vector<Shown> shown;
  void show(const WindowRef& parent, const std::string& name, bool pdf, PanelDone done) override {
    shown.push_back({parent, name, pdf, std::move(done)});
  }
};

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template must live in a writable
    // string.
    std::string t = (fs::temp_directory_path() / "bz-save-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, so the owner's bits are
    // put back first. Errors go to ec because a destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

struct Rig {
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  std::shared_ptr<PanelSaveFlow> flow = std::make_shared<PanelSaveFlow>(panel);
  // Only the save slot is filled, which is enough because post uses the "files" channel and no
  // other.
  Services services{nullptr, nullptr, flow};
  void post(const WindowRef& w, std::string_view msg) { bridge(services, w, "files", parse_message(msg)); }
};

// The answer for a picked file. Tests also use false without a path for a cancelled panel, and
// true without a path for a choice that is not a file.
PanelAnswer chosen(const fs::path& p) { return {true, p}; }

TEST(SaveFlow, PanelIsAskedForTheCleanedNameWithItsParent) {
  Rig rig;
  auto a = std::make_shared<WaitingWindow>();
  auto b = std::make_shared<WaitingWindow>();
  // In the fifth case the JSON name is ..\x\pdf. Both backslashes become dashes, and what follows
  // the last dot is then "-x-pdf", so the PDF filter stays off.
  struct Case {
    WindowRef win;
    const char* msg;
    const char* name;
    bool pdf;
  } cases[] = {
      {a, R"({"reqId":1,"name":"a/b:c.PDF","data":"QUJD"})", "a-b-c.PDF", true},
      {b, R"({"reqId":2,"name":"card.","data":""})", "card.", false},
      {a, R"({"reqId":3,"name":5,"data":""})", "Brisolan.pdf", true},
      {a, R"({"reqId":4,"name":"","data":""})", "", false},
      {b, R"({"reqId":5,"name":"..\\x\\pdf","data":""})", "..-x-pdf", false},
      {a, R"({"reqId":6,"name":"pdf","data":""})", "pdf", true},
  };
  for (auto& c : cases) rig.post(c.win, c.msg);
  ASSERT_EQ(rig.panel->shown.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rig.panel->shown[i].name, cases[i].name) << cases[i].msg;
    EXPECT_EQ(rig.panel->shown[i].pdf_filter, cases[i].pdf) << cases[i].msg;
    EXPECT_EQ(rig.panel->shown[i].parent, cases[i].win) << cases[i].msg;
  }
  // Each pending panel gets an empty answer, so no save is left open when the rig goes away.
  for (auto& s : rig.panel->shown) s.done({});
}

// The data is decoded before a panel is shown, so the user is not asked for a place to put
// something that cannot be saved.
TEST(SaveFlow, UndecodableDataOpensNoPanel) {
  Rig rig;
  auto w = std::make_shared<WaitingWindow>();
  rig.post(w, R"({"reqId":8,"name":"x.pdf","data":"12345"})");
  rig.post(w, R"({"reqId":9,"name":"x.pdf"})");
  EXPECT_TRUE(rig.panel->shown.empty());
  EXPECT_EQ(w->reply(0), "window.__fileEvent&&window.__fileEvent(8,false,'Nothing to save.')");
  EXPECT_EQ(w->reply(1), "window.__fileEvent&&window.__fileEvent(9,false,'Nothing to save.')");
}

TEST(SaveFlow, EachAnswerRepliesToItsWindowWithItsId) {
  TempDir dir;
  Rig rig;
  auto a = std::make_shared<WaitingWindow>();
  auto b = std::make_shared<WaitingWindow>();
  auto c = std::make_shared<WaitingWindow>();
  auto d = std::make_shared<WaitingWindow>();
  // Four requests are open at once and answered in the order 1, 0, 2, 3, so each reply has to
  // carry the id and window of its own request, not of the latest one.
  rig.post(a, R"({"reqId":7,"name":"card.pdf","data":"JVBERi0xLjQK"})");
  rig.post(b, R"({"reqId":-3,"name":"card.pdf","data":"QUJD"})");
  rig.post(c, R"({"reqId":11,"name":"e.pdf","data":""})");
  rig.post(d, R"({"reqId":12,"name":"f.pdf","data":"QUJD"})");
  // The quotes in the name make the reply depend on js_string escaping the path.
  fs::path target = dir.path / "my \"card\".pdf";
  rig.panel->shown[1].done({false, std::nullopt});  // cancelled
  rig.panel->shown[0].done(chosen(target));
  rig.panel->shown[2].done(chosen(dir.path / "empty.pdf"));
  rig.panel->shown[3].done({true, std::nullopt});  // not a file path
  EXPECT_EQ(a->reply(), "window.__fileEvent&&window.__fileEvent(7,true," + js_string(target.string()) + ")");
  EXPECT_EQ(b->reply(), R"(window.__fileEvent&&window.__fileEvent(-3,false,"Not saved."))");
  EXPECT_EQ(c->reply(), "window.__fileEvent&&window.__fileEvent(11,true," +
                            js_string((dir.path / "empty.pdf").string()) + ")");
  EXPECT_EQ(d->reply(), R"(window.__fileEvent&&window.__fileEvent(12,false,"Not saved."))");
  // The successful replies have been waited for above, and success is known only once the write is
  // done, so the files can be read now.
  EXPECT_EQ(read_file(target), "%PDF-1.4\n");
  EXPECT_EQ(read_file(dir.path / "empty.pdf"), "");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty.pdf", "my \"card\".pdf"}));
  for (auto* w : {a.get(), b.get(), c.get(), d.get()}) {
    // The lock is needed because eval may run on another thread. Exactly one script per window
    // rules out a second reply.
    std::lock_guard l(w->mu);
    EXPECT_EQ(w->scripts.size(), 1u);
  }
}

TEST(SaveFlow, ReplacingAFileKeepsItsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir.path / "card.pdf";
  // Mode 0640 differs from what a new file would get under the usual mask, and the longer old text
  // would show through if the new bytes were written over it without truncation.
  ASSERT_TRUE(write_file_atomic(target, "old contents, longer than the new ones", 0640));
  EXPECT_EQ(replace_file(target, "new"), std::nullopt);
  EXPECT_EQ(read_file(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"card.pdf"});

  // A new file gets 0666 less the umask, as any program's would.
  mode_t mask = ::umask(022);
  // With the mask at 022, 0666 becomes 0644. The mask belongs to the whole process, so it is
  // restored right after the call.
  EXPECT_EQ(replace_file(dir.path / "new.pdf", "x"), std::nullopt);
  ::umask(mask);
  ASSERT_EQ(::stat((dir.path / "new.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SaveFlow, FailedWritesReportTheSystemTextAndKeepTheOldFile) {
  TempDir dir;
  fs::path target = dir.path / "card.pdf";
  ASSERT_TRUE(write_file_atomic(target, "precious", 0644));
  fs::create_directory(dir.path / "sub");
  std::ofstream(dir.path / "sub" / "keep") << "x";
  struct Case {
    fs::path path;
    const char* text;
  } cases[] = {
      {dir.path / "missing" / "a.pdf", "Couldn't save: No such file or directory"},
      {target / "a.pdf", "Couldn't save: Not a directory"},
      {dir.path / "sub", "Couldn't save: Is a directory"},
  };
  for (auto& c : cases)
    EXPECT_EQ(finish_save(1, chosen(c.path), "abc"), file_event(1, false, c.text)) << c.path;

  // The disk filling up mid-write (here: the file size limit) must leave the
  // file being replaced as it was.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that can be reported.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. Four bytes is
  // less than the 25-byte replacement, so the write fails partway.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The reply is checked only after the limit is lifted, because the limit covers everything this
  // process writes, including test output sent to a file.
  std::string reply = finish_save(2, chosen(target), "a much longer replacement");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prev);
  EXPECT_EQ(reply, file_event(2, false, "Couldn't save: File too large"));
  EXPECT_EQ(read_file(target), "precious");
  // No temporary file is left behind by the failed attempts.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"card.pdf", "sub"}));
}

// A folder without write permission. Root ignores permissions, so the write
// runs in a child that has given them up.
TEST(SaveFlow, FolderWithoutWritePermission) {
  TempDir dir;
  fs::path locked = dir.path / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // mkdtemp makes the folder accessible to its owner alone; the child, running as another user,
  // must be able to pass through it to reach locked.
  fs::permissions(dir.path, fs::perms::all);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so the TempDir destructor does not delete the
  // folder under the parent. Status 3 means the privileges could not be dropped, 4 a short write
  // to the pipe.
  if (pid == 0) {
    ::close(pipefd[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string r = finish_save(5, chosen(locked / "card.pdf"), "abc");
    ssize_t n = ::write(pipefd[1], r.data(), r.size());
    ::_exit(n == static_cast<ssize_t>(r.size()) ? 0 : 4);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  // Reads until end of file, which comes only because the parent has closed its own copy of the
  // write end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, file_event(5, false, "Couldn't save: Permission denied"));
  EXPECT_FALSE(fs::exists(locked / "card.pdf"));
}

}  // namespace
}  // namespace bz
