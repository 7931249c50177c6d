/*
 * Turns picture files into 8-bit RGBA images and stores scaled PNG copies of them. load and import
 * open a file and pass it to decode, which sniffs the leading bytes, names a format to Qt, weighs
 * the announced size against the byte limit and then reads the pixels. import goes on to shrink
 * the result, encode it in memory, write a partial file and rename that onto the target. Failures
 * travel back as Result errors, and the calls share no state.
 */
#include "ui/background/decode.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include "base/atomic_file.h"
#include "ui/background/image.h"

namespace quorvel::background {

namespace {

bool starts(const QByteArray& head, std::string_view magic) {
  return head.size() >= static_cast<qsizetype>(magic.size()) &&
         std::memcmp(head.constData(), magic.data(), magic.size()) == 0;
}

std::string lower_extension(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  if (!ext.empty())
    ext.erase(0, 1);
  // std::tolower is undefined for negative values, which the bytes of a UTF-8 name can be as plain
  // char; hence the cast to unsigned.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const char* qt_format(Format format) {
  switch (format) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Gif:
      return "gif";
    case Format::WebP:
      return "webp";
    default:
      return "";
  }
}

std::string text(const QString& s) {
  return s.toStdString();
}
}  // namespace

std::uint64_t decoded_bytes(QSize size, QImage::Format format, Format container) {
  std::uint64_t per_pixel = 4;
  switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
      per_pixel = 1;
      break;
    case QImage::Format_Grayscale16:
      per_pixel = 2;
      break;
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX8888:
      per_pixel = 3;
      break;
    case QImage::Format_RGBX64:
      per_pixel = 6;
      break;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
      per_pixel = 8;
      break;
    default:
      per_pixel = 4;  // with alpha, and palettes that expand to RGBA
  }
  // JPEG has no alpha and GIF frames always expand to RGBA.
  if (container == Format::Jpeg && per_pixel == 4)
    per_pixel = 3;
  if (container == Format::Gif)
    per_pixel = 4;
  // The size must be valid, since a negative side would turn into a huge number here. Widening
  // before the product avoids overflow: 50000 × 50000 at 4 bytes is 10,000,000,000. A 4000 × 3000
  // JPEG counts as 36,000,000.
  return static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) *
         per_pixel;
}

namespace {

Error too_large(const std::string& name) {
  return Error(
      fmt::format("{} is too large to open. Choose an image under about 100 megapixels.", name));
}

// Writes all of `bytes` to a new or truncated owner-only file and flushes it to disk.
Result<> write_partial(const std::filesystem::path& path, const QByteArray& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(Error::from_errno(errno));
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  // write may take fewer bytes than asked, so the loop moves on by what was taken.
  while (left > 0) {
    ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // close can overwrite errno, so the cause is kept first.
      int code = errno;
      ::close(fd);
      return fail(Error::from_errno(code));
    }
    data += n;
    left -= n;
  }
  // Flushing comes before import's rename, so the target name does not come to stand for data
  // still waiting to reach the disk.
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return fail(Error::from_errno(code));
  }
  if (::close(fd) != 0)
    return fail(Error::from_errno(errno));
  return {};
}

}  // namespace

// Content wins over the name: a JPEG called x.png is taken as JPEG. The extension decides when no
// signature fits, as with an empty file.
Format sniff(const QByteArray& head, const std::string& name) {
  if (starts(head, "\x89PNG\r\n\x1a\n"))
    return Format::Png;
  if (starts(head, "\xFF\xD8\xFF"))
    return Format::Jpeg;
  if (starts(head, "GIF87a") || starts(head, "GIF89a"))
    return Format::Gif;
  // RIFF holds other kinds of data too, so the tag after the four size bytes must match as well.
  if (starts(head, "RIFF") && head.size() >= 12 && head.mid(8, 4) == "WEBP")
    return Format::WebP;
  // Pictures of other kinds that are recognised, and refused.
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside these signatures. As plain C strings they would end
  // at the first zero, and one that begins with zero would be empty, which starts accepts for any
  // head.
  for (std::string_view magic : {"BM"sv, "II*\0"sv, "MM\0*"sv, "\0\0\1\0"sv, "qoif"sv, "farbfeld"sv,
                                 "#?RADIANCE"sv, "v/1\1"sv, "DDS "sv, "8BPS"sv})
    if (starts(head, magic))
      return Format::Other;
  std::string ext = lower_extension(name);
  if (ext == "png")
    return Format::Png;
  if (ext == "jpg" || ext == "jpeg")
    return Format::Jpeg;
  if (ext == "gif")
    return Format::Gif;
  if (ext == "webp")
    return Format::WebP;
  return ext.empty() ? Format::Unknown : Format::Other;
}

Result<QImage> decode(QIODevice& reader, const std::string& name) {
  QByteArray head(16, '\0');
  // peek leaves the bytes in the device, so the decoder still begins at the start of the picture.
  qint64 got = reader.peek(head.data(), head.size());
  if (got < 0)
    return fail(text(reader.errorString()));
  // Without this cut, the zeros that pad the buffer for a shorter file would be matched as
  // content.
  head.truncate(got);
  Format format = sniff(head, name);
  if (format == Format::Other || format == Format::Unknown)
    return fail(fmt::format("{} is not a PNG, JPG, WebP or GIF image.", name));

  QImageReader decoder(&reader, qt_format(format));
  decoder.setDecideFormatFromContent(false);
  decoder.setAutoTransform(true);
  // Our own limit below is the one that counts; Qt's is set past it so it never refuses first
  // (Qt keeps JPEGs at 4 bytes a pixel).
  decoder.setAllocationLimit(1024);
  QSize size = decoder.size();
  // The limit is 536,870,912 bytes, which at 4 bytes a pixel lets 134,217,728 pixels pass. An EXIF
  // turn may swap the sides, but their product stays the same.
  if (size.isValid() && decoded_bytes(size, decoder.imageFormat(), format) > kMaxDecodedBytes)
    return fail(too_large(name));

  QImage image;
  if (!decoder.read(&image))
    return fail(fmt::format("{} could not be read: {}", name, text(decoder.errorString())));
  if (image.isNull() || image.width() == 0 || image.height() == 0)
    return fail(fmt::format("{} could not be read: the picture has no pixels", name));
  return image.convertToFormat(QImage::Format_RGBA8888);
}

Result<QImage> load(const std::filesystem::path& path) {
  std::string shown = path.string();
  QFile file(QString::fromStdString(shown));
  if (!file.open(QIODevice::ReadOnly))
    return fail(fmt::format("{}: {}", shown, text(file.errorString())));
  return decode(file, shown);
}

Result<QImage> import(const std::filesystem::path& source, const std::filesystem::path& target,
                      int bound) {
  std::string name = source.filename().string();
  QFile file(QString::fromStdString(source.string()));
  if (!file.open(QIODevice::ReadOnly))
    return fail(fmt::format("{}: {}", name, text(file.errorString())));
  auto picture = decode(file, name);
  if (!picture)
    return picture;
  QImage scaled = *picture;
  // fit_within would also enlarge, so pictures already within the bound keep their size.
  if (std::max(scaled.width(), scaled.height()) > bound)
    scaled = thumbnail(scaled, fit_within(scaled.size(), bound));

  // The data folder holds private records: what we create in it is owner-only.
  if (auto made = create_private_folder(target.parent_path()); !made)
    return fail(std::move(made.error()));

  // photo.png gets photo.partial beside it. Staying in one folder keeps the rename within one file
  // system, where it replaces the target in a single step.
  std::filesystem::path partial = target;
  partial.replace_extension("partial");
  auto failed = [&](std::string cause) {
    return fail(fmt::format("Could not save a copy of {}: {}", name, cause));
  };
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(scaled))
      return failed(text(writer.errorString()));
  }
  if (auto written = write_partial(partial, png); !written)
    return failed(written.error().text());
  std::error_code error;
  std::filesystem::rename(partial, target, error);
  if (error)
    return failed(error.message());
  return scaled;
}

}  // namespace quorvel::background
