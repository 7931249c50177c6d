/*
 * Runs show_items against a session bus started just for the test, first with no file manager on
 * it and then with a fake one. PrivateBus starts the daemon and hands out its address, which goes
 * into the environment before Qt opens its shared session connection. FakeFileManager records the
 * ShowItems calls under a mutex, and wait_for turns the event loop until the record or the count
 * of opened folders is as expected.
 */
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "ui/desktop/opener.h"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

// A session bus of the test's own, with nothing on it that could be started.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& folder) {
    const fs::path config = folder / "bus.conf";
    testing::write_file(
        config, "<busconfig><type>session</type><listen>unix:path=" + (folder / "bus").string() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                    "<allow own=\"*\"/></policy></busconfig>");
    // With --nofork the daemon stays the direct child of this QProcess, so the destructor can stop
    // it. With --print-address=1 it writes its address to standard output, where readLine picks it
    // up.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // If the daemon does not start or prints nothing within five seconds each, the address stays
    // empty, and the test asserts on that.
    if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  // Asks the daemon to end and kills it if it has not done so in five seconds. The last wait
  // returns at once when the process is already gone.
  ~PrivateBus() {
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000))
      daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// Answers ShowItems as a file manager does, keeping what it was asked. Called on the bus thread.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves the message unhandled, so Qt answers the caller with an error and
    // nothing is recorded.
    if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
        message.member() != QStringLiteral("ShowItems") || message.arguments().size() != 2)
      return false;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(message.arguments()[0].toStringList(), message.arguments()[1].toString());
    }
    connection.send(message.createReply());
    return true;
  }
  // Returns a copy made under the lock, so the test can look through it while the bus thread adds
  // calls.
  std::vector<std::pair<QStringList, QString>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<QStringList, QString>> calls_;
};

// Gives up after about five seconds. The condition is asked once more at the end, so one met
// during the last turn still counts.
template <typename Done>
bool wait_for(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(ShowItems, TheFileManagerOnTheBusShowsTheFileElseTheFolderOpens) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
    GTEST_SKIP() << "no dbus-daemon";
  testing::TempHome temp;
  PrivateBus bus(temp.home());
  ASSERT_FALSE(bus.address().isEmpty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
  // Qt opens the shared session connection once per process, at its first use, so the address has
  // to be in the environment by now.
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

  const std::string url = "file:///home/me/My%20Notes.md";
  int folders = 0;
  show_items(url, [&] { ++folders; });
  EXPECT_TRUE(wait_for([&] { return folders == 1; })) << "no file manager: the folder opens";

  QDBusConnection manager = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fm"));
  FakeFileManager fake;
  ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(
      manager.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake));
  show_items(url, [&] { ++folders; });
  ASSERT_TRUE(wait_for([&] { return !fake.calls().empty(); }));
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, QStringList{QString::fromStdString(url)});
  EXPECT_EQ(calls[0].second, QString());
  // One more turn lets a folder callback that was wrongly queued run before the count is checked;
  // the 1 comes from the first call.
  QCoreApplication::processEvents();
  EXPECT_EQ(folders, 1);
  // The fake lives on the stack, so the connection must let go of it before the test returns.
  manager.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
}

}  // namespace
}  // namespace quorvel::desktop
