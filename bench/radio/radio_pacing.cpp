// Airtime pacing over a pseudo-terminal at real time, and the CPU the manager
// uses with a link up and nothing to do. Prints the gap between the ends of
// consecutive frames against (n + 30) × 8 ÷ 1200 + 0.8 s (target: within
// 20 ms, median and worst), then CPU seconds over the idle period.
// Usage: radio_pacing [frames=12] [idle-seconds=60]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/radio/serial_ports_linux.h"
#include "radio/radio_manager.h"

namespace {

struct NullWindow : bz::ScriptTarget {
  void eval(std::string) override {}
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using clock = std::chrono::steady_clock;
  int frames = argc > 1 ? std::atoi(argv[1]) : 12;
  int idle = argc > 2 ? std::atoi(argv[2]) : 60;

  int master = -1, slave = -1;
  char name[256];
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) return 1;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("radio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "by-id");
  fs::create_symlink(name, dir / "by-id" / "usb-UV-PRO-if00");

  bz::Runtime rt;
  auto q = std::make_shared<bz::RadioQueue>();
  bz::RadioManagerConfig c;
  c.window = std::make_shared<NullWindow>();
  c.radio_last_path = dir / "radio-last";
  c.commands = q;
  c.serial = bz::make_linux_serial_ports({dir / "by-id", dir / "none", dir / "none"});
  auto done = bz::start_radio_manager(rt, c);
  q->push(bz::RadioConnect{});
  while (!fs::exists(c.radio_last_path)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Frame sizes cycle through short, typical chat and full-size frames.
  const std::size_t sizes[] = {1, 40, 120, 256, 272, 400};
  std::vector<std::size_t> sent;
  for (int i = 0; i < frames; ++i) {
    std::size_t n = sizes[i % 6];
    sent.push_back(n);
    q->push(bz::RadioSend{std::string(n, 'a')});
  }
  // Each frame ends with its second FEND; note when each end arrives.
  std::vector<clock::time_point> ends;
  int fends = 0;
  while (static_cast<int>(ends.size()) < frames) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[1024];
    ssize_t got = read(master, buf, sizeof buf);
    auto at = clock::now();
    for (ssize_t i = 0; i < got; ++i)
      if (static_cast<unsigned char>(buf[i]) == 0xC0 && ++fends % 2 == 0) ends.push_back(at);
  }
  std::vector<double> errors;
  for (std::size_t i = 1; i < ends.size(); ++i) {
    double gap = std::chrono::duration<double>(ends[i] - ends[i - 1]).count();
    double want = std::chrono::duration<double>(bz::airtime_pause(sent[i - 1])).count();
    errors.push_back((gap - want) * 1000.0);
  }
  std::vector<double> abs_err;
  for (double e : errors) abs_err.push_back(std::fabs(e));
  std::sort(abs_err.begin(), abs_err.end());
  std::printf("pacing over %zu gaps: median error %.2f ms, worst %.2f ms (target within 20 ms)\n",
              abs_err.size(), abs_err.empty() ? 0 : abs_err[abs_err.size() / 2],
              abs_err.empty() ? 0 : abs_err.back());
  for (std::size_t i = 0; i < errors.size(); ++i)
    std::printf("  after %3zu bytes: %+7.2f ms\n", sent[i], errors[i]);

  double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(idle));
  std::printf("idle with the link up: %.3f CPU seconds over %d s\n", cpu_seconds() - cpu0, idle);

  q->close();
  done.wait();
  close(master);
  close(slave);
  fs::remove_all(dir);
  return 0;
}
