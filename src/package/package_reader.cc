// Finding and decompressing a package's payload (see package_reader.h).
#include "package/package_reader.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/two_threads.h"
#include "package/program_image.h"

namespace tovix::package {

// What one thread decompresses through: the compressed frame, and buffers
// small enough to stay in the cache for its content and the decoded bytes.
struct FrameBuffers {
  std::vector<char> in;
  std::vector<char> out = std::vector<char>(size_t{256} << 10);
  std::vector<char> decoded = std::vector<char>(CharacterCoding::max_decoded(out.size()));
};

namespace {

// Reads exactly `length` bytes at `offset`; false when the file ends first.
bool read_at(const platform::File& file, void* out, uint64_t length, uint64_t offset) {
  if (file.read_at(offset, static_cast<char*>(out), length)) return true;
  if (const std::error_code error = platform::last_system_error())
    throw std::system_error(error, "reading the package");
  return false;
}

void write_at(const platform::File& file, const char* bytes, uint64_t length, uint64_t offset) {
  if (!file.write_at(offset, bytes, length))
    throw std::system_error(platform::last_system_error(), "unpacking the package");
}

struct DctxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One frame to decompress: its entry's target and where in the file it goes.
struct Job {
  const Frame* frame;
  const platform::File* file;
  uint64_t file_offset;
  const Entry* entry;
};

// Decompresses one frame of `entry` into `put(bytes, length, offset)`,
// offsets from the frame's start, checking its sizes and zstd's checksum,
// and undoing the coding of a coded entry on the way. With `direct`, the
// frame's place in memory, the coding is undone straight into it while the
// decoder's room fits inside the frame (the rest goes through `put`).
template <typename Put>
void decompress_frame(const platform::File& package, uint64_t payload_offset, const Entry& entry,
                      const Frame& f, const CharacterCoding& coding, ZSTD_DCtx* dctx,
                      FrameBuffers& buffers, char* direct, Put put) {
  auto damaged = [&] {
    return PackageError("the package is damaged: " + entry.path + " does not unpack");
  };
  std::vector<char>& in = buffers.in;
  in.resize(f.stored_size);
  if (!read_at(package, in.data(), f.stored_size, payload_offset + f.offset) ||
      checksum(std::string_view(in.data(), in.size())) != f.checksum)
    throw damaged();
  // A zstd frame (magic 28 B5 2F FD) whose header says it carries a content
  // checksum (bit 2 of its descriptor byte) and holds exactly `size` bytes.
  const auto* head = reinterpret_cast<const unsigned char*>(in.data());
  if (in.size() < 5 || head[0] != 0x28 || head[1] != 0xB5 || head[2] != 0x2F || head[3] != 0xFD ||
      (head[4] & 0x04) == 0 || ZSTD_getFrameContentSize(in.data(), in.size()) != f.content_size)
    throw damaged();
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  CharacterCoding::Decoder decoder(coding);
  uint64_t written = 0;
  for (;;) {
    ZSTD_outBuffer output{buffers.out.data(), buffers.out.size(), 0};
    const size_t rest = ZSTD_decompressStream(dctx, &output, &input);
    if (ZSTD_isError(rest)) throw damaged();
    const char* bytes = buffers.out.data();
    size_t length = output.pos;
    bool in_place = false;
    if (entry.coded) {
      in_place = direct != nullptr && written + CharacterCoding::max_decoded(length) <= f.size;
      char* to = in_place ? direct + written : buffers.decoded.data();
      length = decoder.decode(std::string_view(bytes, length), to);
      if (length == CharacterCoding::kUnknownCode) throw damaged();
      bytes = to;
    }
    if (written + length > f.size) throw damaged();
    if (!in_place) put(bytes, length, written);
    written += length;
    if (rest == 0) break;  // the frame is complete and its checksum matched
    if (input.pos == input.size && output.pos < output.size) throw damaged();  // cut short
  }
  if (input.pos != input.size || written != f.size || !decoder.complete()) throw damaged();
}

ZSTD_DCtx* new_decompression_context() {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) throw std::bad_alloc();
  // Frames hold at most kFrameBytes (2^24), coded at most twice as many
  // bytes, so their windows are no larger.
  static_assert(kFrameBytes == uint64_t{1} << 24);
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 25);
  return dctx;
}

}  // namespace

uint64_t program_checksum(const platform::File& file, uint64_t payload_offset) {
  ChecksumParts sum;
  std::vector<char> buffer(size_t{1} << 20);
  for (uint64_t at = 0; at < payload_offset;) {
    const uint64_t n = std::min<uint64_t>(buffer.size(), payload_offset - at);
    if (!read_at(file, buffer.data(), n, at))
      throw PackageError("the package is incomplete (cut short or damaged): download it again");
    sum.add(std::string_view(buffer.data(), n));
    at += n;
  }
  return sum.value();
}

std::unique_ptr<PackageFile> PackageFile::open(const std::filesystem::path& path) {
  platform::File fd = platform::File::open_for_reading(path);
  if (!fd.is_open())
    throw std::system_error(platform::last_system_error(), "opening " + path.string());
  const std::optional<uint64_t> size = fd.regular_file_size();
  if (!size) throw std::system_error(platform::last_system_error(), "reading " + path.string());
  const uint64_t file_size = *size;
  const PackageError cut_short(
      "the package is incomplete (cut short or damaged): download it again");
  // A file that ends in the trailer's magic is a package whatever its image
  // seems to say, so that damage to the image's headers is found too; one
  // without it is a package cut short when bytes follow its image.
  std::string tail(kTrailerSize, '\0');
  std::optional<Trailer> trailer;
  if (file_size >= kTrailerSize && read_at(fd, tail.data(), kTrailerSize, file_size - kTrailerSize))
    trailer = decode_trailer(tail);
  const uint64_t image_end = program_image(fd).end;
  if (!trailer) {
    if (file_size <= image_end) return nullptr;  // just a program
    throw cut_short;
  }
  const Trailer& t = *trailer;
  if (t.payload_offset % kPageBytes != 0 || t.payload_offset < image_end ||
      t.payload_offset > file_size ||
      file_size - t.payload_offset != t.payload_size + kTrailerSize ||
      t.index_offset > t.payload_size || t.index_size != t.payload_size - t.index_offset)
    throw PackageError(
        "the sizes in the package trailer do not agree with the file: download it again");
  std::string index(t.index_size, '\0');
  if (!read_at(fd, index.data(), t.index_size, t.payload_offset + t.index_offset)) throw cut_short;
  if (checksum(index) != t.index_checksum)
    throw PackageError("the package index is corrupt: download it again");
  Index decoded = decode_index(index, t.index_offset);
  auto package =
      std::unique_ptr<PackageFile>(new PackageFile(std::move(fd), t, std::move(decoded)));
  package->path_ = path;
  return package;
}

PackageFile::PackageFile(platform::File file, const Trailer& trailer, Index index)
    : fd_(std::move(file)),
      trailer_(trailer),
      program_checksum_(index.program_checksum),
      entries_(std::move(index.entries)),
      coding_(std::move(index.characters)) {}

PackageFile::~PackageFile() = default;

void PackageFile::verify_program() const {
  if (program_checksum(fd_, trailer_.payload_offset) != program_checksum_)
    throw PackageError("the package's program is damaged: download it again");
}

void PackageFile::verify(const Entry& entry) const {
  std::vector<char> in;
  for (const Frame& f : entry.frames) {
    in.resize(f.stored_size);
    if (!read_at(fd_, in.data(), f.stored_size, trailer_.payload_offset + f.offset) ||
        checksum(std::string_view(in.data(), in.size())) != f.checksum)
      throw PackageError("the package is damaged: " + entry.path + " is corrupt");
  }
}

void PackageFile::extract(std::span<const Target> targets) const {
  std::vector<Job> jobs;
  for (const Target& target : targets) {
    uint64_t at = 0;
    for (const Frame& f : target.entry->frames) {
      jobs.push_back({&f, target.file, at, target.entry});
      at += f.size;
    }
  }
  // The largest frames first, so that the two threads end together.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return a.frame->size > b.frame->size; });
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  run_on_two_threads([&](int) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(new_decompression_context());
    FrameBuffers buffers;
    try {
      for (size_t i;
           !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < jobs.size();) {
        const Job& job = jobs[i];
        decompress_frame(fd_, trailer_.payload_offset, *job.entry, *job.frame, coding_, dctx.get(),
                         buffers, nullptr, [&](const char* bytes, size_t length, uint64_t offset) {
                           write_at(*job.file, bytes, length, job.file_offset + offset);
                         });
      }
    } catch (...) {
      failed = true;
      throw;
    }
  });
}

FrameDecompressor::FrameDecompressor(const PackageFile& package)
    : package_(package),
      dctx_(new_decompression_context()),
      buffers_(std::make_unique<FrameBuffers>()) {}

FrameDecompressor::~FrameDecompressor() { ZSTD_freeDCtx(dctx_); }

void FrameDecompressor::decompress(const Entry& entry, const Frame& frame, char* out) {
  decompress_frame(package_.fd_, package_.trailer_.payload_offset, entry, frame, package_.coding_,
                   dctx_, *buffers_, out, [out](const char* bytes, size_t length, uint64_t offset) {
                     std::memcpy(out + offset, bytes, length);
                   });
}

}  // namespace tovix::package
