#include "platform/linux/radio/serial_ports_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <utility>

namespace bz {
namespace {

constexpr int kReadTimeoutMs = 200;
// A write that cannot hand its bytes to the driver, or a drain that cannot
// get them onto the wire, in this long has failed: at 9600 baud the largest
// KISS frame (803 bytes) takes under a second.
constexpr int kWriteTimeoutMs = 5000;
constexpr int kDrainTimeoutMs = 5000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class LinuxSerialHandle final : public SerialHandle {
 public:
  explicit LinuxSerialHandle(int fd) : fd_(fd) {}

  SerialRead read(std::string& out, std::size_t max) override {
    out.clear();
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r == 0) return SerialRead::kTimeout;
    if (r < 0) return errno == EINTR ? SerialRead::kTimeout : SerialRead::kError;
    if (!(p.revents & POLLIN)) return SerialRead::kError;  // hang-up or error without data
    out.resize(max);
    ssize_t n = ::read(fd_.get(), out.data(), max);
    if (n < 0) {
      out.clear();
      return (errno == EAGAIN || errno == EINTR) ? SerialRead::kTimeout : SerialRead::kError;
    }
    out.resize(static_cast<std::size_t>(n));
    // Readable yet nothing to read: the device has gone.
    return n == 0 ? SerialRead::kError : SerialRead::kData;
  }

  bool write_all(std::string_view bytes) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return discard();
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) return discard();
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return discard();
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return discard();
    }
    return true;
  }

  // tcdrain has no time-out: a radio that stops reading would hold the writer,
  // and the thread it runs on, for ever. Waits instead for the driver's output
  // queue to empty, up to a deadline.
  bool flush() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) return discard();
      if (queued <= 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return discard();
      // About the time the queued bytes take at 9600 baud (10 bits a byte).
      auto wait = std::chrono::milliseconds(1 + queued * 10 * 1000 / 9600);
      wait = std::min({wait, std::chrono::milliseconds(50),
                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                           std::chrono::milliseconds(1)});
      ::poll(nullptr, 0, static_cast<int>(wait.count()));
    }
  }

  std::unique_ptr<SerialHandle> duplicate() override {
    int d = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (d < 0) return nullptr;
    return std::make_unique<LinuxSerialHandle>(d);
  }

 private:
  // A frame that did not get out is thrown away whole, so what is left of it
  // never runs into the next one; the write counts as failed.
  bool discard() {
    ::tcflush(fd_.get(), TCOFLUSH);
    return false;
  }

  Fd fd_;
};

bool configure(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = kReadTimeoutMs / 100;
  if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::optional<std::string> read_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

class LinuxSerialPorts final : public SerialPorts {
 public:
  LinuxSerialPorts(LinuxSerialPaths paths, BluetoothNameLookup names)
      : paths_(std::move(paths)), names_(std::move(names)) {}

  std::optional<std::vector<SerialCandidate>> list() override {
    std::vector<SerialCandidate> out;
    std::error_code ec;
    // A radio's Bluetooth serial port: named after the device it is bound to.
    std::vector<std::string> rfcomm;
    for (const auto& e : std::filesystem::directory_iterator(paths_.dev, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind("rfcomm", 0) == 0) rfcomm.push_back(name);
    }
    std::sort(rfcomm.begin(), rfcomm.end());
    for (const auto& name : rfcomm) {
      std::string label;
      auto address = read_line(paths_.sys_tty / name / "address");
      if (address && names_)
        if (auto n = names_(*address)) label = *n;
      out.push_back({(paths_.dev / name).string(), label});
    }
    std::vector<std::string> by_id;
    for (const auto& e : std::filesystem::directory_iterator(paths_.by_id, ec))
      by_id.push_back(e.path().string());
    std::sort(by_id.begin(), by_id.end());
    for (const auto& p : by_id) out.push_back({p, std::filesystem::path(p).filename().string()});
    return out;
  }

  std::unique_ptr<SerialHandle> open(const std::string& path) override { return open_serial_port(path); }

 private:
  LinuxSerialPaths paths_;
  BluetoothNameLookup names_;
};

}  // namespace

std::unique_ptr<SerialHandle> open_serial_port(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  // TIOCEXCL keeps other programs out but not root; the advisory lock covers
  // every program that asks first, root or not.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return nullptr;
  if (!configure(fd.get())) return nullptr;
  return std::make_unique<LinuxSerialHandle>(fd.release());
}

std::shared_ptr<SerialPorts> make_linux_serial_ports(LinuxSerialPaths paths, BluetoothNameLookup names) {
  return std::make_shared<LinuxSerialPorts>(std::move(paths), std::move(names));
}

}  // namespace bz
