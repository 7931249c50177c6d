/*
 * Drives a Backdrop against an in-memory host and a temporary home, checking how a wallpaper is
 * loaded, imported, rendered and removed. Work begun by load_backdrop, sync or render_backdrop
 * finishes later, so a test sets the host's settings, calls the backdrop and then runs the Qt
 * event loop through wait_until before it looks at the frames. Results are read on both sides:
 * pictures and notices from the backdrop, settings, saves and redraws from the host. The last two
 * tests call free functions and need no waiting.
 */
#include "ui/background/backdrop.h"

#include <chrono>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QWidget>

#include "support/temp_home.h"

namespace quorvel::background {
namespace {

namespace fs = std::filesystem;

// Keeps the settings in memory and counts calls. background_settings returns a reference, so a
// test can change a value between two backdrop calls, and what the backdrop writes through it
// shows up in settings.
class FakeHost final : public Host {
 public:
  explicit FakeHost(fs::path folder) : folder_(std::move(folder)) {}
  Settings& background_settings() override { return settings; }
  void save_preferences() override { ++saves; }
  void redraw() override { ++redraws; }
  Result<fs::path> data_folder() override { return folder_; }

  Settings settings;
  int saves = 0;
  int redraws = 0;

 private:
  fs::path folder_;
};

// Runs the event loop in short slices until done() holds, or returns false after ms milliseconds.
// done() is asked before the clock, so a condition that already holds returns at once without
// running any events.
template <typename Done>
bool wait_until(Done done, int ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    // Delivers this thread's queued events. A plain sleep here would leave them pending until the
    // deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Creates the parent folders first, because QImage::save makes none.
void write_png(const fs::path& path, QSize size, QColor color) {
  QImage image(size, QImage::Format_RGBA8888);
  image.fill(color);
  fs::create_directories(path.parent_path());
  image.save(QString::fromStdString(path.string()), "png");
}

// The member order matters: backdrop is built from host and host from temp, and they are destroyed
// in reverse, so the backdrop goes while its host still exists.
class BackdropTest : public testing::TempHomeTest {
 protected:
  FakeHost host{temp.quorvel_data()};
  Backdrop backdrop{host, 1440};

  // Also true after a load that failed, so tests that expect a picture check full() as well.
  bool settled() { return !backdrop.loading() && !backdrop.rendering(); }
};

TEST_F(BackdropTest, LoadsTheBuiltInWallpaperAndRendersIt) {
  host.settings.enabled = true;
  backdrop.load_backdrop();
  // True before any event has run: the call only starts the load.
  EXPECT_TRUE(backdrop.loading());
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value(); }));
  EXPECT_FALSE(backdrop.notice());
  EXPECT_EQ(backdrop.source()->size(), QSize(3840, 2160));
  // 3840 wide goes down to 512, so the height is 2160 × 512 / 3840 = 288.
  EXPECT_EQ(backdrop.glass()->size(), QSize(512, 288));
  EXPECT_TRUE(backdrop.shown());
  EXPECT_GT(backdrop.brightness().high, backdrop.brightness().low);
  EXPECT_GE(host.redraws, 2);  // once loaded, once rendered
  host.settings = toggle_wallpaper(host.settings);
  EXPECT_FALSE(backdrop.shown());  // the frames stay; only their use changes
  EXPECT_TRUE(backdrop.full());
}

TEST_F(BackdropTest, TheBuiltInWallpaperWaitsUntilItIsOn) {
  backdrop.load_backdrop();
  backdrop.sync();
  EXPECT_FALSE(backdrop.loading());
  // Gives anything the two calls might have queued a chance to land before the check that no
  // picture came.
  QCoreApplication::processEvents();
  EXPECT_FALSE(backdrop.source());
  host.settings.enabled = true;
  backdrop.sync();
  EXPECT_TRUE(backdrop.loading());
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value() && settled(); }));
  backdrop.sync();  // loaded once, not again
  EXPECT_FALSE(backdrop.loading());
}

TEST_F(BackdropTest, ImportsAChosenPicture) {
  fs::path picked = temp.home() / "Pictures" / "sea.png";
  write_png(picked, QSize(800, 400), QColor(20, 90, 160));
  // The 400 bounds the longer side: 800 by 400 is stored as 400 by 200.
  backdrop.load_backdrop(Import{picked, 400});
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value() && settled(); }));
  EXPECT_EQ(host.settings.image, temp.quorvel_data() / "background.png");
  EXPECT_TRUE(host.settings.enabled);
  // One save for the import; the failed import below must leave the count at 1.
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(backdrop.source()->size(), QSize(400, 200));
  EXPECT_TRUE(fs::exists(temp.quorvel_data() / "background.png"));

  // A failed import keeps the wallpaper and says why.
  auto before = backdrop.source();
  fs::path text = temp.home() / "notes.txt";
  testing::write_file(text, "hello");
  backdrop.load_backdrop(Import{text, 400});
  // Waits on settled() alone, because full() still holds the earlier wallpaper and says nothing
  // about this import.
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(backdrop.notice(),
            "Could not use that image. notes.txt is not a PNG, JPG, WebP or GIF image.");
  EXPECT_EQ(backdrop.source(), before);
  EXPECT_TRUE(backdrop.full());
  EXPECT_EQ(host.saves, 1);
}

TEST_F(BackdropTest, AFailedLoadClearsTheWallpaper) {
  fs::path stored = temp.quorvel_data() / "background.png";
  write_png(stored, QSize(64, 32), QColor(200, 200, 200));
  host.settings.image = stored;
  backdrop.load_backdrop();
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value() && settled(); }));
  // The frames of the first load are still held here, so the failing reload has something to
  // clear. A failed import, by contrast, keeps them.
  fs::remove(stored);
  backdrop.load_backdrop();
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_FALSE(backdrop.source());
  EXPECT_FALSE(backdrop.full());
  EXPECT_FALSE(backdrop.glass());
  EXPECT_EQ(backdrop.notice(),
            "Could not load the background image. Choose another image or remove it. " +
                stored.string() + ": No such file or directory");
}

TEST_F(BackdropTest, OnlyTheNewestLoadCompletes) {
  fs::path picked = temp.home() / "small.png";
  write_png(picked, QSize(40, 20), QColor(250, 10, 10));
  backdrop.load_backdrop();  // the built-in wallpaper: slower than the small import below
  backdrop.load_backdrop(Import{picked, 3840});
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value() && settled(); }));
  // Give a superseded job every chance to land.
  wait_until([] { return false; }, 700);
  // The small picture is within the bound and keeps its size. 3840 by 2160 here would mean that
  // the first load landed after the second.
  EXPECT_EQ(backdrop.source()->size(), QSize(40, 20));
}

TEST_F(BackdropTest, BlurChangesDuringARenderFoldIntoOneMore) {
  fs::path picked = temp.home() / "wide.png";
  write_png(picked, QSize(1600, 900), QColor(10, 10, 10));
  backdrop.load_backdrop(Import{picked, 3840});
  ASSERT_TRUE(wait_until([&] { return backdrop.full().has_value() && settled(); }));
  // Counted only once all is settled; a render left over from the import would otherwise be added
  // to the two expected below.
  int before = backdrop.renders_finished();
  host.settings.blur = 8;
  backdrop.render_backdrop();
  host.settings.blur = 16;
  backdrop.render_backdrop();  // a render runs: nothing starts now
  host.settings.blur = 40;     // renders with 24
  backdrop.render_backdrop();
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  // Three requests, two renders: the first starts with blur 8, and the requests for 16 and 40 come
  // while it runs and share the one that follows.
  EXPECT_EQ(backdrop.renders_finished(), before + 2);
  EXPECT_EQ(effective_blur(host.settings), 24);
}

TEST_F(BackdropTest, RemoveImageDeletesOnlyOurOwnCopy) {
  fs::path ours = temp.quorvel_data() / "background.png";
  write_png(ours, QSize(4, 4), Qt::red);
  Settings settings{ours, true, 20, 4};
  // The new settings come back in the result and the argument still names the file, so the second
  // call below meets a file that is already gone.
  Removal removal = remove_image(settings, temp.quorvel_data());
  EXPECT_TRUE(removal.removed);
  EXPECT_FALSE(removal.settings.image);
  EXPECT_TRUE(removal.settings.enabled);  // unchanged
  EXPECT_FALSE(removal.notice);
  EXPECT_FALSE(fs::exists(ours));

  // Already gone: no message.
  EXPECT_FALSE(remove_image(settings, temp.quorvel_data()).notice);

  // A path that points elsewhere is forgotten, never deleted.
  fs::path theirs = temp.home() / "Pictures" / "family.png";
  write_png(theirs, QSize(4, 4), Qt::red);
  // The second path begins with our data folder but leaves it through "..", so a check of the
  // path's leading text alone would take it for our own copy.
  for (fs::path setting : {theirs, temp.quorvel_data() / ".." / "Pictures" / "family.png"}) {
    Removal elsewhere = remove_image(Settings{setting, true, 0, 0}, temp.quorvel_data());
    EXPECT_TRUE(elsewhere.removed);
    EXPECT_FALSE(elsewhere.settings.image);
  }
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(theirs));

  EXPECT_FALSE(remove_image(Settings{}, temp.quorvel_data()).removed);
}

TEST_F(BackdropTest, APickerFailureNoticeAndTheBoundWithoutADisplay) {
  EXPECT_EQ(pick_failed_notice(Error("no access")), "Could not open the image: no access");
  // A null argument gives the fallback bound of 3840.
  EXPECT_EQ(image_bound(nullptr), 3840);
}

}  // namespace
}  // namespace quorvel::background
