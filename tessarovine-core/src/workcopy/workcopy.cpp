#include "tessarovine/core/workcopy.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "tessarovine/platform/memory.hpp"
#include "tessarovine/platform/text.hpp"
#include "workcopy/trailing_digest.hpp"
#include "workcopy/workcopy_internal.hpp"

namespace tessarovine::core {
namespace {

using platform::ErrorClass;
using platform::IoError;
using platform::OsError;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::string_view kNotARegularFile = "it is not a regular file";
constexpr std::string_view kDestinationIsSource = "the working copy would be the original itself";

ErrorClass class_of(const IoError& error) {
  const auto* os = std::get_if<OsError>(&error);
  return os ? os->error_class : ErrorClass::Other;
}

bool interrupted(const OsError& error) { return error.error_class == ErrorClass::Interrupted; }

// The folder a failure on the copy names: the destination's parent, or the destination itself
// when it has none (a root or an empty path).
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& destination) {
  if (destination.relative_path().empty()) return std::nullopt;
  return destination.parent_path();
}

std::string folder_text(const std::filesystem::path& destination) {
  return platform::display_text(parent_folder(destination).value_or(destination));
}

// Reads the next chunk, checking the cancel flag before every read call (an interrupted read
// is repeated and checked again). None when cancelled.
std::optional<std::expected<std::size_t, OsError>> read_chunk(platform::File& file,
                                                              std::span<std::byte> buffer,
                                                              const std::atomic<bool>& cancel) {
  while (true) {
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    auto got = file.read(buffer);
    if (got || !interrupted(got.error())) return got;
  }
}

// The copy's names: the one asked for, then the alternatives, in order.
class CopyNames {
 public:
  CopyNames(const std::filesystem::path& requested,
            std::span<const std::filesystem::path> alternatives)
      : requested_(requested), alternatives_(alternatives) {}
  [[nodiscard]] std::size_t size() const { return alternatives_.size() + 1; }
  [[nodiscard]] const std::filesystem::path& operator[](std::size_t i) const {
    return i == 0 ? requested_ : alternatives_[i - 1];
  }

 private:
  const std::filesystem::path& requested_;
  std::span<const std::filesystem::path> alternatives_;
};

// The copy's new file under a name's partial path, created where nothing stands at the name or
// its partial path yet; `name` is the index of the name it is to take once verified.
struct CreatedCopy {
  std::size_t name = 0;
  std::filesystem::path partial;
  std::unique_ptr<platform::File> file;
};

std::unexpected<WorkcopyError> write_failed(const std::filesystem::path& path, std::string detail) {
  return std::unexpected(WorkcopyError{WorkcopyError::WriteFailed{folder_text(path), detail}});
}

std::expected<CreatedCopy, WorkcopyError> create_copy(platform::Env& env,
                                                      const std::filesystem::path& source,
                                                      const platform::FileMetadata& source_file,
                                                      const CopyNames& names) {
  // The original's read and write bits, never more: no execute, set-id or sticky bit. Reading is
  // kept for the owner, who could read the original, so that the copy can be read back.
  const std::uint32_t mode = (source_file.mode & 0666) | S_IRUSR;
  std::optional<std::filesystem::path> made_folder;
  for (std::size_t i = 0;; ++i) {
    const std::filesystem::path& candidate = names[i];
    const bool last = i + 1 == names.size();
    const auto there = env.metadata(candidate);
    if (candidate == source ||
        (there && there->device == source_file.device && there->inode == source_file.inode)) {
      return write_failed(candidate, std::string(kDestinationIsSource));
    }
    if (const auto parent = parent_folder(candidate);
        parent && !parent->empty() && parent != made_folder) {
      if (auto made = env.create_directories(*parent); !made) {
        return std::unexpected(WorkcopyError{
            WorkcopyError::WriteFailed{platform::display_text(*parent), made.error().to_string()}});
      }
      made_folder = parent;
    }
    if (there) {
      if (last) return write_failed(candidate, platform::os_error_from_errno(EEXIST).to_string());
      continue;
    }
    std::filesystem::path partial = partial_copy_path(candidate);
    // A partial file that stands already is another audit's, running or killed: never touched.
    auto file = env.create_new(partial, mode);
    if (file) return CreatedCopy{i, std::move(partial), std::move(*file)};
    if (file.error().error_class != ErrorClass::Exists || last) {
      return write_failed(candidate, file.error().to_string());
    }
  }
}

// Gives the verified copy the first of its names, from the one it was made for on, at which
// nothing stands by now. The rename never replaces a file.
std::expected<std::filesystem::path, OsError> take_final_name(platform::Env& env,
                                                              const CreatedCopy& created,
                                                              const CopyNames& names) {
  for (std::size_t i = created.name;; ++i) {
    auto renamed = env.rename_no_replace(created.partial, names[i]);
    if (renamed) return names[i];
    if (renamed.error().error_class != ErrorClass::Exists || i + 1 == names.size()) {
      return std::unexpected(std::move(renamed.error()));
    }
  }
}

// True when the source's open descriptor gives the same file, size and both stamps both times.
bool unchanged(const platform::FileMetadata& before, const platform::FileMetadata& after) {
  return before.device == after.device && before.inode == after.inode &&
         before.size == after.size && before.modified == after.modified &&
         before.changed == after.changed;
}

// The verification's pass stopped because the cancel flag was set.
struct HashCancelled {};
using HashError = std::variant<HashCancelled, platform::OsError>;

std::expected<WorkingCopy, WorkcopyError> copy_and_verify(
    platform::Env& env, const std::filesystem::path& source, const std::filesystem::path& requested,
    bool needs_hydration, const std::atomic<bool>& cancel, const ProgressSink& progress,
    std::span<const std::filesystem::path> alternatives, std::optional<CopyBytes>* keep);

}  // namespace

// Makes and fills the buffer of a CopyBytes.
struct CopyBytesAccess {
  // Room for `size` bytes and one more, not zero-filled; none when the memory cannot be had.
  static std::optional<CopyBytes> allocate(std::size_t size) {
    auto* data = static_cast<std::byte*>(std::malloc(size + 1));
    if (data == nullptr) return std::nullopt;
    // Written once front to back: huge pages spare a page fault per 4 KiB of a large copy.
    platform::prefer_huge_pages(data, size + 1);
    CopyBytes bytes;
    bytes.data_.reset(data);
    return bytes;
  }
  static std::byte* data(CopyBytes& bytes) { return bytes.data_.get(); }
  static void set_size(CopyBytes& bytes, std::size_t size) { bytes.size_ = size; }
};

void CopyBytes::Free::operator()(std::byte* p) const { std::free(p); }

namespace {

// The buffer that the read-back of a held copy fills. It is allocated as the copy starts, for
// the source's size, and threads of their own have the system back it with memory while the copy
// is read, written and flushed: first touching a gibibyte of fresh memory can cost as long as
// the copy's own I/O, and this way it overlaps that I/O. On virtual machines whose host backs
// guest memory lazily, a few threads get it backed two to three times faster than one. It holds
// no byte of the copy until the read-back, and its memory is the same that the read-back would
// take anyway.
class HeldBuffer {
 public:
  explicit HeldBuffer(std::uint64_t expected) {
    if (expected == 0 || expected >= std::numeric_limits<std::size_t>::max()) return;
    bytes_ = CopyBytesAccess::allocate(static_cast<std::size_t>(expected));
    if (!bytes_) return;
    room_ = static_cast<std::size_t>(expected) + 1;
    std::byte* const data = CopyBytesAccess::data(*bytes_);
    // Slices end on 2 MiB boundaries, so no two threads touch one page.
    constexpr std::uintptr_t kSliceAlign = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + room_;
    const std::size_t count =
        std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    const std::uintptr_t slice = (room_ / count + kSliceAlign - 1) & ~(kSliceAlign - 1);
    std::uintptr_t from = begin;
    try {
      while (from < end) {
        const std::uintptr_t aligned_to = (from + slice) & ~(kSliceAlign - 1);
        const std::uintptr_t to = aligned_to > from ? std::min(end, aligned_to) : end;
        prefaulters_.emplace_back(
            [first = reinterpret_cast<std::byte*>(from), size = to - from](std::stop_token stop) {
              platform::prefault(first, size, std::move(stop));
            });
        from = to;
      }
    } catch (const std::system_error&) {
      // Fewer threads to be had: the read-back meets the faults that remain itself.
    }
  }

  // The buffer for a copy of `copied` bytes and the read that finds its end, none when its memory
  // cannot be had. Whatever the pre-faulting has not reached yet, the read-back faults in itself.
  std::optional<CopyBytes> take(std::uint64_t copied) {
    for (auto& prefaulter : prefaulters_) prefaulter.request_stop();
    prefaulters_.clear();
    if (copied >= std::numeric_limits<std::size_t>::max()) return std::nullopt;
    // A source that grew while it was copied needs a larger buffer.
    if (!bytes_ || copied + 1 > room_) {
      bytes_.reset();
      bytes_ = CopyBytesAccess::allocate(static_cast<std::size_t>(copied));
    }
    return std::move(bytes_);
  }

 private:
  std::optional<CopyBytes> bytes_;
  std::size_t room_ = 0;
  // Last, so that on every way out they are stopped and joined before the buffer is freed.
  std::vector<std::jthread> prefaulters_;
};

// The verification's pass over the copy: its whole content digested, the cancel flag checked
// before every read of at most one chunk, between the steps of the trailing digest, and once
// more at the end, so that a cancel at any point of the pass ends it. With `held`, the content
// is read into that buffer, which has room for `expected` bytes and one more, where the read that
// finds the end lands, and the buffer is given to `keep`; else, and for whatever lies beyond that
// buffer, into a chunk buffer of its own.
std::expected<std::string, HashError> read_back(
    platform::Env& env, const std::filesystem::path& path, const std::atomic<bool>& cancel,
    std::uint64_t expected, std::optional<CopyBytes> held, std::optional<CopyBytes>* keep) {
  auto opened = env.open_read(path);
  if (!opened) return std::unexpected(opened.error());
  platform::File& file = **opened;
  platform::Sha256 digest;
  const std::size_t room = held ? static_cast<std::size_t>(expected) + 1 : 0;
  std::size_t filled = 0;
  std::optional<TrailingDigest> trailing;
  if (held) {
    trailing.emplace([&digest](std::span<const std::byte> bytes) { digest.update(bytes); },
                     CopyBytesAccess::data(*held), cancel);
  }
  std::vector<std::byte> chunk;
  while (true) {
    std::span<std::byte> into;
    if (filled < room) {
      into = {CopyBytesAccess::data(*held) + filled, std::min(kCopyChunkBytes, room - filled)};
    } else {
      // Past the buffer the digest goes on here, after all that the buffer holds.
      if (trailing) {
        if (!trailing->finish()) return std::unexpected(HashCancelled{});
        trailing.reset();
      }
      if (chunk.empty()) chunk.resize(kCopyChunkBytes);
      into = chunk;
    }
    auto got = read_chunk(file, into, cancel);
    if (!got) return std::unexpected(HashCancelled{});
    if (!*got) return std::unexpected(got->error());
    if (**got == 0) break;
    if (filled < room) {
      filled += **got;
      trailing->advance(filled);
    } else {
      digest.update(into.first(**got));
    }
  }
  if (trailing && !trailing->finish()) return std::unexpected(HashCancelled{});
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(HashCancelled{});
  if (held && keep != nullptr) {
    CopyBytesAccess::set_size(*held, filled);
    *keep = std::move(held);
  }
  return hex_lower(digest.finish());
}

}  // namespace

std::string WorkcopyError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Locked& e) {
            return fmt::format(
                "{} is open in another program, most likely Power BI Desktop. Close it there and "
                "try again.",
                e.name);
          },
          [](const OnlineOnly& e) {
            return fmt::format(
                "{} is stored online in OneDrive and the download did not finish. Check your "
                "network connection and try again, or right-click the file in Explorer and "
                "choose \"Always keep on this device\" first. ({})",
                e.name, e.detail);
          },
          [](const Unreadable& e) {
            return fmt::format("{} could not be read: {}", e.name, e.detail);
          },
          [](const WriteFailed& e) {
            return fmt::format(
                "The working copy could not be written to {}: {}. Choose a different folder or "
                "check the permissions on that one.",
                e.folder, e.detail);
          },
          [](const NotEnoughSpace& e) {
            return fmt::format(
                "There is not enough space in {} for the working copy. It needs {} bytes and {} "
                "are free.",
                e.folder, e.required, e.available);
          },
          [this](const DiskFull& e) {
            const std::string filled = fmt::format(
                "The disk holding {} filled up while the working copy was being written.",
                e.folder);
            if (!leftover) return filled + " The partial copy has been removed.";
            return fmt::format("{} The partial copy at {} could not be removed: {}.", filled,
                               leftover->path, leftover->detail);
          },
          [this](const Cancelled&) {
            if (!leftover) return std::string("Cancelled. No working copy was kept.");
            return fmt::format("Cancelled. The partial copy at {} could not be removed: {}.",
                               leftover->path, leftover->detail);
          },
          [this](const Mismatch& e) {
            const std::string digests = fmt::format(
                "The original read as {} and the copy as {}. Nothing was analysed. Your original "
                "file is untouched.",
                e.source_digest, e.copy_digest);
            if (!leftover) {
              return "The working copy does not match the original and has been deleted. " +
                     digests;
            }
            return fmt::format(
                "The working copy at {} does not match the original and could not be deleted: "
                "{}. {}",
                leftover->path, leftover->detail, digests);
          },
          [this](const SourceChanged& e) {
            constexpr std::string_view kAgain = "Wait until it is saved and try again.";
            if (!leftover) {
              return fmt::format(
                  "{} changed while it was being copied, so no working copy was kept. {}", e.name,
                  kAgain);
            }
            return fmt::format(
                "{} changed while it was being copied. The partial copy at {} could not be "
                "removed: {}. {}",
                e.name, leftover->path, leftover->detail, kAgain);
          },
      },
      kind);
}

std::filesystem::path partial_copy_path(const std::filesystem::path& copy) {
  std::filesystem::path partial = copy;
  partial += ".partial";
  return partial;
}

std::string source_display_name(const std::filesystem::path& source) {
  // The last component that names something: trailing separators and "." do not count.
  std::optional<std::filesystem::path> last;
  for (const auto& element : source.relative_path()) {
    if (!element.empty() && element != ".") last = element;
  }
  if (!last || *last == "..") return platform::display_text(source);
  return platform::display_text(*last);
}

WorkcopyError map_source_error(std::string name, bool needs_hydration, const IoError& error) {
  const ErrorClass error_class = class_of(error);
  if (error_class == ErrorClass::Locked) return {WorkcopyError::Locked{std::move(name)}};
  const auto* os = std::get_if<OsError>(&error);
  if (error_class == ErrorClass::CloudFile && os) {
    return {WorkcopyError::OnlineOnly{
        std::move(name), fmt::format("Windows error {}: {}", os->code, os->to_string())}};
  }
  if (needs_hydration) {
    return {WorkcopyError::OnlineOnly{std::move(name), platform::to_string(error)}};
  }
  return {WorkcopyError::Unreadable{std::move(name), platform::to_string(error)}};
}

WorkcopyError map_write_error(const std::filesystem::path& destination, const IoError& error) {
  if (class_of(error) == ErrorClass::DiskFull)
    return {WorkcopyError::DiskFull{folder_text(destination)}};
  return {WorkcopyError::WriteFailed{folder_text(destination), platform::to_string(error)}};
}

WorkcopyError discard_copy(platform::Env& env, const std::filesystem::path& destination,
                           WorkcopyError error) {
  // A copy that is already gone leaves nothing behind.
  if (auto removed = env.remove_file(destination);
      !removed && removed.error().error_class != ErrorClass::NotFound) {
    error.leftover =
        WorkcopyError::Leftover{platform::display_text(destination), removed.error().to_string()};
  }
  return error;
}

std::expected<WorkingCopy, WorkcopyError> copy_verified(
    platform::Env& env, const std::filesystem::path& source, const std::filesystem::path& requested,
    bool needs_hydration, const std::atomic<bool>& cancel, const ProgressSink& progress,
    std::span<const std::filesystem::path> alternatives) {
  return copy_and_verify(env, source, requested, needs_hydration, cancel, progress, alternatives,
                         nullptr);
}

std::expected<HeldCopy, WorkcopyError> copy_verified_and_held(
    platform::Env& env, const std::filesystem::path& source, const std::filesystem::path& requested,
    bool needs_hydration, const std::atomic<bool>& cancel, const ProgressSink& progress,
    std::span<const std::filesystem::path> alternatives) {
  std::optional<CopyBytes> bytes;
  auto copy = copy_and_verify(env, source, requested, needs_hydration, cancel, progress,
                              alternatives, &bytes);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return HeldCopy{std::move(*copy), std::move(bytes)};
}

namespace {

std::expected<WorkingCopy, WorkcopyError> copy_and_verify(
    platform::Env& env, const std::filesystem::path& source, const std::filesystem::path& requested,
    bool needs_hydration, const std::atomic<bool>& cancel, const ProgressSink& progress,
    std::span<const std::filesystem::path> alternatives, std::optional<CopyBytes>* keep) {
  const auto started = env.steady_now();
  std::string name = source_display_name(source);

  // A named pipe or a device would block the open or never end; only a regular file is copied.
  auto opened_source = env.open_read_nonblocking(source);
  if (!opened_source) {
    return std::unexpected(
        map_source_error(std::move(name), needs_hydration, opened_source.error()));
  }
  platform::File& input = **opened_source;
  const auto before = input.metadata();
  if (!before) {
    return std::unexpected(map_source_error(std::move(name), needs_hydration, before.error()));
  }
  if (!before->is_regular_file) {
    return std::unexpected(
        WorkcopyError{WorkcopyError::Unreadable{std::move(name), std::string(kNotARegularFile)}});
  }
  // An unknown size only makes the progress total follow the bytes copied.
  const std::uint64_t total = input.size().value_or(0);

  const CopyNames names(requested, alternatives);
  auto created = create_copy(env, source, *before, names);
  if (!created) return std::unexpected(std::move(created.error()));
  const std::filesystem::path& partial = created->partial;
  platform::File& output = *created->file;

  // From here on the partial copy exists, and every failure deletes it.
  const auto fail = [&](WorkcopyError error) {
    return std::unexpected(discard_copy(env, partial, std::move(error)));
  };

  std::optional<HeldBuffer> held;
  if (keep != nullptr) held.emplace(total);
  platform::Sha256 digest;
  std::vector<std::byte> buffer(kCopyChunkBytes);
  std::uint64_t copied = 0;
  progress(0, total);
  while (true) {
    auto got = read_chunk(input, buffer, cancel);
    if (!got) return fail({WorkcopyError::Cancelled{}});
    if (!*got) return fail(map_source_error(std::move(name), needs_hydration, got->error()));
    if (**got == 0) break;
    const auto chunk = std::span<const std::byte>(buffer).first(**got);
    digest.update(chunk);
    if (auto written = platform::write_all(output, chunk); !written) {
      return fail(map_write_error(partial, written.error()));
    }
    // The disk starts on each chunk while the next one is read and hashed, so the flush below
    // waits for little more than the last chunk.
    output.start_writeback();
    copied += chunk.size();
    progress(copied, std::max(total, copied));
  }
  // A source written meanwhile (it is shared for writing) may have given bytes of two versions:
  // such a copy matches neither, however well it reads back.
  const auto after = input.metadata();
  if (!after) return fail(map_source_error(std::move(name), needs_hydration, after.error()));
  if (!unchanged(*before, *after) || copied != before->size) {
    return fail({WorkcopyError::SourceChanged{std::move(name)}});
  }
  if (auto synced = output.sync(); !synced) return fail(map_write_error(partial, synced.error()));
  // close can report a failed write-back of its own (NFS, FUSE); such a copy is not trusted.
  if (auto closed = output.close(); !closed) return fail(map_write_error(partial, closed.error()));

  const std::string source_digest = hex_lower(digest.finish());
  auto verified =
      read_back(env, partial, cancel, copied, held ? held->take(copied) : std::nullopt, keep);
  if (!verified) {
    return fail(std::visit(
        Overloaded{
            [](const HashCancelled&) { return WorkcopyError{WorkcopyError::Cancelled{}}; },
            [&](const OsError& error) { return map_write_error(partial, error); },
        },
        verified.error()));
  }
  if (*verified != source_digest) {
    return fail({WorkcopyError::Mismatch{source_digest, *verified}});
  }
  auto destination = take_final_name(env, *created, names);
  if (!destination) return fail(map_write_error(partial, destination.error()));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.steady_now() - started);
  return WorkingCopy{
      .path = platform::display_text(*destination),
      .bytes = copied,
      .sha256 = source_digest,
      .elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)),
      .hydrated = needs_hydration,
      .file = std::move(*destination),
  };
}

}  // namespace
}  // namespace tessarovine::core
