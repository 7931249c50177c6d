/*
 * Feeds hand-built and Qt-encoded picture bytes to decode, import and load, and checks the helpers
 * that fit, shrink and blur an image. The byte builders come first: PNG chunks are put together
 * from big-endian numbers and checksums, and a JPEG from encode gets orientation data spliced in.
 * The Decode tests stay in memory, passing through decode_bytes or asking for a computed size. The
 * import tests work in a temporary home and also look at the file that was stored.
 */
#include "ui/background/decode.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImageWriter>

#include "support/temp_home.h"
#include "ui/background/image.h"

namespace quorvel::background {
namespace {

namespace fs = std::filesystem;
using testing::TempHomeTest;
using testing::write_file;

// The checksum PNG puts after each chunk: low bit first, starting from all ones and inverted at
// the end. Empty input gives 0.
std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char byte : bytes) {
    // char may be signed; without the cast a byte such as 0x89 would widen to 0xFFFFFF89 and
    // disturb the upper bits.
    crc ^= static_cast<std::uint8_t>(byte);
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in for a 1 bit only, without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Appends the highest byte first, as PNG wants it: 12000 becomes 00 00 2E E0.
void put32(QByteArray& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.append(static_cast<char>((v >> shift) & 0xFF));
}

// Length, type, data, checksum. The length counts the data alone but the checksum covers the type
// too, so the empty IEND chunk has length 0 and still a checksum of its own.
QByteArray chunk(const char* type, const QByteArray& data) {
  QByteArray out;
  put32(out, static_cast<std::uint32_t>(data.size()));
  QByteArray body = QByteArray(type) + data;
  out += body;
  put32(out, crc32(body));
  return out;
}

// A PNG whose header claims width × height RGBA pixels and whose data is a stub.
QByteArray png_header(std::uint32_t width, std::uint32_t height) {
  QByteArray ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  // The explicit length keeps the zero bytes, at which an append of the bare literal would stop.
  ihdr.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  // The chunks carry correct checksums, so a reader accepts the header and gets as far as the
  // claimed size.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         chunk("IEND", QByteArray());
}

// Encodes in memory with Qt's writer. A format without an installed plugin gives an empty array,
// so the WebP case below needs that plugin.
QByteArray encode(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, format).write(image);
  return out;
}

// A JPEG with an EXIF block that says "rotate 90 degrees clockwise to show".
QByteArray rotated_jpeg(const QImage& image) {
  QByteArray jpeg = encode(image, "jpeg");
  QByteArray exif("Exif\0\0", 6);
  exif.append("II*\0\x08\0\0\0", 8);                      // little-endian TIFF, first IFD at 8
  exif.append("\x01\0", 2);                               // one entry
  exif.append("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);  // orientation (SHORT) = 6
  exif.append("\0\0\0\0", 4);                             // no next IFD
  QByteArray app1("\xFF\xE1", 2);
  // The segment length is big-endian, unlike the TIFF data inside, and counts its own two bytes:
  // 32 bytes of EXIF give 34, written 00 22.
  app1.append(static_cast<char>(((exif.size() + 2) >> 8) & 0xFF));
  app1.append(static_cast<char>((exif.size() + 2) & 0xFF));
  app1 += exif;
  // Puts the block right after the two-byte start marker, ahead of the segments the encoder wrote.
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Takes its own copy of the bytes, because the buffer points into an array that must live until
// decode returns.
Result<QImage> decode_bytes(QByteArray bytes, const std::string& name) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return decode(buffer, name);
}

// Red on the left, blue on the right, so a turn shows in where the colours lie. RGB32 has no alpha
// channel.
QImage halves(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(220, 30, 30));
  for (int y = 0; y < height; ++y)
    for (int x = width / 2; x < width; ++x)
      image.setPixelColor(x, y, QColor(30, 30, 220));
  return image;
}

// Recognised content outranks the extension; the extension counts only when the content is not
// recognised.
TEST(Decode, RefusesWhatIsNotAPicture) {
  QImage small = halves(8, 8);
  struct Row {
    QByteArray bytes;
    std::string name;
  };
  for (const Row& row :
       {Row{encode(small, "bmp"), "photo.bmp"},
        Row{encode(small, "bmp"), "photo.png"},  // content decides
        Row{encode(small, "tiff"), "scan.tiff"}, Row{QByteArray("just some words"), "notes.txt"},
        Row{QByteArray("just some words"), "noextension"}}) {
    auto picture = decode_bytes(row.bytes, row.name);
    ASSERT_FALSE(picture) << row.name;
    EXPECT_EQ(picture.error().text(), row.name + " is not a PNG, JPG, WebP or GIF image.");
  }
  // Unknown content with a picture's extension is tried as that picture.
  auto broken = decode_bytes(QByteArray("not really"), "photo.png");
  ASSERT_FALSE(broken);
  // Only the start is compared, as the rest carries the decoder's own words.
  EXPECT_TRUE(broken.error().text().starts_with("photo.png could not be read: "))
      << broken.error().text();
}

TEST(Decode, DecodesTheFourFormatsToRgba) {
  QImage small = halves(10, 6);
  // Qt writes no GIF: a one-pixel red GIF written out by hand.
  const QByteArray gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      35);
  struct Row {
    QByteArray bytes;
    std::string name;
    QSize size;
  };
  for (const Row& row :
       {Row{encode(small, "png"), "x.png", {10, 6}}, Row{encode(small, "jpeg"), "x.jpg", {10, 6}},
        Row{encode(small, "webp"), "x.webp", {10, 6}}, Row{gif, "x.gif", {1, 1}}}) {
    auto picture = decode_bytes(row.bytes, row.name);
    ASSERT_TRUE(picture) << row.name << ": " << picture.error().text();
    // JPEG has no alpha and GIF uses a palette, yet callers get one pixel layout for all four.
    EXPECT_EQ(picture->format(), QImage::Format_RGBA8888);
    EXPECT_EQ(picture->size(), row.size);
  }
}

TEST(Decode, RefusesAHugePictureBeforeDecoding) {
  // 12000 × 12000 × 4 bytes is 576,000,000, over the limit. The stub could not fill such a
  // picture, so the "too large" message shows that the header alone led to the refusal.
  auto picture = decode_bytes(png_header(12000, 12000), "huge.png");
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().text(),
            "huge.png is too large to open. Choose an image under about 100 megapixels.");
  // The same size without alpha, as a JPEG holds it, is under the limit.
  EXPECT_EQ(decoded_bytes(QSize(12000, 12000), QImage::Format_ARGB32, Format::Png), 576000000u);
  // Three bytes a pixel for the opaque JPEG against four for the PNG.
  EXPECT_EQ(decoded_bytes(QSize(12000, 12000), QImage::Format_RGB32, Format::Jpeg), 432000000u);
  EXPECT_LE(decoded_bytes(QSize(12000, 12000), QImage::Format_RGB32, Format::Jpeg),
            kMaxDecodedBytes);
  // Counted at the four bytes a pixel takes once decoded, 100 × 100 × 4, not at the one byte of
  // the indexed format.
  EXPECT_EQ(decoded_bytes(QSize(100, 100), QImage::Format_Indexed8, Format::Gif), 40000u);
}

TEST(Decode, AppliesTheExifOrientation) {
  auto picture = decode_bytes(rotated_jpeg(halves(40, 20)), "phone.jpg");
  ASSERT_TRUE(picture) << picture.error().text();
  // Had the orientation been ignored, the size would still be 40 by 20.
  ASSERT_EQ(picture->size(), QSize(20, 40));
  // Turned clockwise, the red left half is now on top.
  EXPECT_GT(picture->pixelColor(10, 5).red(), 180);
  // The sample points lie well inside each half and ask only for a strong channel, because JPEG
  // shifts colours a little.
  EXPECT_GT(picture->pixelColor(10, 35).blue(), 180);
}

class Import : public TempHomeTest {};

TEST_F(Import, StoresAnUprightScaledCopyAtomically) {
  fs::path source = temp.home() / "phone.jpg";
  write_file(source, rotated_jpeg(halves(600, 400)).toStdString());
  fs::path target = temp.quorvel_data() / "background.png";
  auto picture = import(source, target, 302);
  ASSERT_TRUE(picture) << picture.error().text();
  // 600 by 400 turns into 400 by 600; the height then becomes 302 and the width 400 × 302 / 600 =
  // 201.3, cut to 201.
  EXPECT_EQ(picture->size(), QSize(201, 302));  // upright first, then fitted
  QImage stored(QString::fromStdString(target.string()));
  EXPECT_EQ(stored.size(), QSize(201, 302));
  EXPECT_TRUE(stored.hasAlphaChannel());
  EXPECT_GT(stored.pixelColor(100, 20).red(), 180);
  // A leftover here would mean that the temporary copy was not moved onto the target.
  EXPECT_FALSE(fs::exists(temp.quorvel_data() / "background.partial"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Only the owner may read or write the copy. The mask drops the file-type bits that st_mode also
  // holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A picture within the bound keeps its size.
  write_file(source, encode(halves(40, 20), "png").toStdString());
  EXPECT_EQ(import(source, target, 256)->size(), QSize(40, 20));
}

TEST_F(Import, Failures) {
  fs::path missing = temp.home() / "gone.png";
  auto absent = import(missing, temp.quorvel_data() / "background.png", 100);
  ASSERT_FALSE(absent);
  // import names just the file, whereas load, tested below, gives the whole path.
  EXPECT_EQ(absent.error().text(), "gone.png: No such file or directory");

  fs::path source = temp.home() / "ok.png";
  write_file(source, encode(halves(8, 8), "png").toStdString());
  // The target's folder is a file, so nothing can be written there.
  write_file(temp.home() / "blocked", "x");
  auto blocked = import(source, temp.home() / "blocked" / "background.png", 100);
  ASSERT_FALSE(blocked);

  fs::create_directories(temp.quorvel_data() / "background.png");  // rename cannot replace it
  write_file(temp.quorvel_data() / "background.png" / "keep", "x");
  auto unsaved = import(source, temp.quorvel_data() / "background.png", 100);
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().text().starts_with("Could not save a copy of ok.png: "))
      << unsaved.error().text();
}

TEST(Load, NamesThePath) {
  auto picture = load("/nonexistent/wall.png");
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().text(), "/nonexistent/wall.png: No such file or directory");
}

TEST(Image, FitWithin) {
  // The longer side becomes the bound and the other follows: 4000 × 3024 / 6000 = 2016.
  EXPECT_EQ(fit_within(QSize(6000, 4000), 3024), QSize(3024, 2016));
  EXPECT_EQ(fit_within(QSize(4000, 6000), 3840), QSize(2560, 3840));
  // The height would come to 0.01, so a side never drops below 1.
  EXPECT_EQ(fit_within(QSize(10000, 1), 100), QSize(100, 1));
}

TEST(Image, ThumbnailAverages) {
  QImage source(4, 2, QImage::Format_RGBA8888);
  source.fill(QColor(0, 0, 0));
  source.setPixelColor(0, 0, QColor(200, 100, 40));
  source.setPixelColor(1, 1, QColor(200, 100, 40));
  // Each target pixel averages a 2 by 2 block. Two of the four pixels on the left hold 200, 100,
  // 40 and two are black, which gives half of each value.
  QImage small = thumbnail(source, QSize(2, 1));
  EXPECT_EQ(small.pixelColor(0, 0), QColor(100, 50, 20));
  EXPECT_EQ(small.pixelColor(1, 0), QColor(0, 0, 0));
}

TEST(Image, BlurSpreadsEvenly) {
  QImage source(41, 41, QImage::Format_RGBA8888);
  source.fill(QColor(0, 0, 0));
  source.setPixelColor(20, 20, QColor(255, 255, 255));
  QImage blurred = fast_blur(source, 3.0f);
  int centre = blurred.pixelColor(20, 20).red();
  EXPECT_GT(centre, 0);
  EXPECT_LT(centre, 255);
  // Points three pixels to either side of the white dot must match; a blur window that sat off
  // centre would break this.
  EXPECT_EQ(blurred.pixelColor(17, 20), blurred.pixelColor(23, 20));
  EXPECT_EQ(blurred.pixelColor(20, 17), blurred.pixelColor(20, 23));
  EXPECT_EQ(blurred.pixelColor(0, 0).red(), 0);
  QImage flat(30, 20, QImage::Format_RGBA8888);
  flat.fill(QColor(90, 120, 150));
  // Nothing may change in a flat picture, edges included. Mixing in black from outside, or losing
  // a unit to rounding, would show here.
  EXPECT_EQ(fast_blur(flat, 8.0f), flat);
  EXPECT_EQ(fast_blur(source, 0.0f), source);
}

}  // namespace
}  // namespace quorvel::background
