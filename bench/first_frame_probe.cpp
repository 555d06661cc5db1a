// Loaded into a program with LD_PRELOAD, this reports the program's first painted frame:
// once the first window has been painted and its picture handed to the platform, it
// writes "painted RSS_KIB" to standard output, the resident memory of the running
// program at that moment, and asks the program to quit as a user's close would. It
// registers itself through Qt's own start-up routines, so the program it measures is the
// unchanged binary with its own main().
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

// The resident set of this process in KiB, from /proc/self/status; 0 if unreadable.
long residentKib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(status);
  return kib;
}

class FirstFrameWatcher final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      m_seen = true;
      // A window paints itself, then its children, then hands the frame to the platform,
      // all within the event now being delivered; a queued call runs after all of that.
      QMetaObject::invokeMethod(this, &FirstFrameWatcher::report, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void report() {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "painted %ld\n", residentKib());
    if (length > 0 && ::write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length)
      QCoreApplication::exit(1);
    QCoreApplication::quit();
  }

  bool m_seen = false;
};

void watchForTheFirstFrame() {
  auto* watcher = new FirstFrameWatcher;
  watcher->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForTheFirstFrame)
