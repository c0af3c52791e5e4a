#include "items/blob.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/app_state.hpp"
#include "app/interrupt.hpp"
#include "common/test_point.hpp"
#include "crypto/protected_file.hpp"
#include "ops/digest_beside.hpp"
#include "ops/handoff_sink.hpp"
#include "ops/names.hpp"
#include "ops/step_flush.hpp"
#include "ops/wipe.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"

namespace qm::items {
namespace fs = std::filesystem;
using crypto::CryptoError;
using crypto::Digest32;
using crypto::Metadata;
using ops::IoError;
using ops::IoResult;
using ops::IoStatus;

namespace {

bool exists_followed(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// Feeds everything read through it to a SHA-256, taken beside the reading
// so that it does not slow the decryption.
class HashingSource final : public ByteSource {
public:
    explicit HashingSource(ByteSource& in) : in_(in) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = in_.read(out);
        if (n && n.value() > 0) sha_.update(out.first(n.value()));
        return n;
    }
    Digest32 digest() { return sha_.finish(); }

private:
    ByteSource& in_;
    ops::DigestBeside sha_;
};

// How much of a temporary is in its file, for the thread that reads it back
// while it is written.
class WrittenSoFar {
public:
    void advance(std::uint64_t written) {
        std::lock_guard l(m_);
        written_ = written;
        cv_.notify_all();
    }
    void finish(bool complete) {
        std::lock_guard l(m_);
        (complete ? done_ : abandoned_) = true;
        cv_.notify_all();
    }
    // Bytes readable from `pos` once there are any (0: the end); nothing when
    // the writing was abandoned.
    std::optional<std::uint64_t> wait_beyond(std::uint64_t pos) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return written_ > pos || done_ || abandoned_; });
        if (abandoned_) return std::nullopt;
        return written_ - std::min(pos, written_);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t written_ = 0;
    bool done_ = false, abandoned_ = false;
};

// Passes bytes to the temporary's file and hands each written step to the
// disk at once, so that the final flush has little left to do and a reader
// can follow.
class WritebackSink final : public ByteSink {
public:
    WritebackSink(crypto::FileSink& file, WrittenSoFar& progress, ops::StepFlusher& durable,
                  const app::Interrupt* stop)
        : file_(file), progress_(progress), durable_(durable), stop_(stop) {}
    IoStatus write(std::span<const std::uint8_t> bytes) override {
        // Pieces handed to the encryption before an interrupt go no further.
        if (stop_ && !stop_->due().empty()) return Err{IoError::other(std::string(stop_->due()))};
        if (auto r = file_.write(bytes); !r) return r;
        pending_ += bytes.size();
        if (pending_ < ops::kWritebackStep) return {};
        if (auto r = file_.flush(); !r) return r;
        ops::start_writeback(file_.fd(), written_, pending_);
        written_ += std::exchange(pending_, 0);
        progress_.advance(written_);
        durable_.reached(written_);
        return {};
    }
    IoStatus flush() override { return file_.flush(); }
    std::uint64_t total() const { return written_ + pending_; }

private:
    crypto::FileSink& file_;
    WrittenSoFar& progress_;
    ops::StepFlusher& durable_;
    const app::Interrupt* stop_;
    std::uint64_t written_ = 0, pending_ = 0;
};

// The plaintext on its way to the encryption, stopped between two pieces
// when the caller's interrupt comes.
class InterruptibleSink final : public ByteSink {
public:
    InterruptibleSink(ByteSink& out, const app::Interrupt* stop) : out_(out), stop_(stop) {}
    IoStatus write(std::span<const std::uint8_t> bytes) override {
        if (stop_ && !stop_->due().empty()) return Err{IoError::other(std::string(stop_->due()))};
        return out_.write(bytes);
    }
    IoStatus flush() override { return out_.flush(); }

private:
    ByteSink& out_;
    const app::Interrupt* stop_;
};

// The interrupt's own text, when it is why the work failed.
Err<CryptoError> stopped(const app::Interrupt& stop) { return Err{CryptoError::other(std::string(stop.due()))}; }

// The temporary read through its own descriptor, never past what the writer
// has put in the file.
class FollowingSource final : public ByteSource {
public:
    FollowingSource(int fd, WrittenSoFar& progress) : fd_(fd), progress_(progress) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty()) return std::size_t{0};
        auto ready = progress_.wait_beyond(pos_);
        if (!ready) return Err{IoError::other("écriture interrompue")};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(*ready, out.size()));
        if (want == 0) return std::size_t{0};
        for (;;) {
            ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(pos_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err{IoError::from_errno(errno)};
            pos_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    WrittenSoFar& progress_;
    std::uint64_t pos_ = 0;
};

bool is_hex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "." + 36-character blob id + ".bin." + 12 hex digits + ".tmp"
bool is_blob_temp_name(std::string_view n) {
    constexpr std::size_t kId = 36, kHex = 12;
    if (n.size() != 1 + kId + 5 + kHex + 4 || n[0] != '.' || !n.ends_with(".tmp")) return false;
    return n.substr(1 + kId, 5) == ".bin." && is_hex(n.substr(1 + kId + 5, kHex));
}

}  // namespace

bool still_the_version_read(const fs::path& source, const FileStamp& stamp) {
    struct stat st;
    return ::lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) && FileStamp::of(st) == stamp;
}

fs::path blob_temp_path(const fs::path& blob) {
    // Formatted, not joined: GCC 12 warns of overlapping copies in "." + name (-Wrestrict).
    return blob.parent_path() / fmt::format(".{}.{}.tmp", blob.filename().string(), crypto::random_hex(6));
}

bool blob_taken(const fs::path& blob) { return exists_followed(blob); }

CryptoError blob_exists_error(const fs::path& blob, bool before) {
    return CryptoError::other(before ? "« " + blob.string() + " » existe déjà" : blob.string() + " existe déjà");
}

namespace {

Result<Digest32, CryptoError> write_temp(crypto::FileSink& sink, WrittenSoFar& progress, const Key32& key,
                                        const Metadata& meta, const std::function<CryptoStatus(ByteSink&)>& fill) {
    const app::Interrupt* stop = app::current_interrupt();
    auto stopped_here = [stop] { return stop && !stop->due().empty(); };
    ops::StepFlusher durable(sink.fd());
    WritebackSink early(sink, progress, durable, stop);
    auto writer = crypto::write_protected_header(early, key, meta, std::make_unique<ops::DigestBeside>());
    if (!writer) return Err{std::move(writer).error()};
    {
        // Reading and packing the source on this thread, encrypting and
        // writing on another: the two halves of the work overlap.
        ops::HandOffSink handed(writer.value());
        InterruptibleSink checked(handed, stop);
        if (auto r = fill(checked); !r) return stopped_here() ? stopped(*stop) : Err{std::move(r).error()};
        if (auto r = handed.finish(); !r) return stopped_here() ? stopped(*stop) : io_failure(std::move(r).error());
    }
    // The last chunk is encrypted only within the session.
    if (stopped_here()) return stopped(*stop);
    auto digest = writer.value().finish();
    if (!digest) return io_failure(std::move(digest).error());
    if (auto r = durable.finish(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.sync(); !r) return io_failure(std::move(r).error());
    if (auto r = sink.close(); !r) return io_failure(std::move(r).error());
    progress.advance(early.total());
    test_point::reach("protect.encrypted");
    return digest.value();
}

Result<ReadBack, CryptoError> read_back(ByteSource& file, const Key32& key, const ReadBackCheck& check) {
    auto header = crypto::read_header(file, key, crypto::FILE_BINDING);
    if (!header) return Err{std::move(header).error()};
    crypto::DecryptReader reader(std::move(header).value(), file);
    // Decrypting ahead on a thread of its own: the check decompresses, and
    // the two in turn on one thread held back a compressible folder.
    ops::ReadAhead decrypted(reader);
    HashingSource hashed(decrypted);
    auto checked = check(hashed);
    if (!checked) return Err{std::move(checked).error()};
    return ReadBack{hashed.digest(), checked.value()};
}

// The read-back of a single file: its plaintext read to the end.
Result<std::uint64_t, CryptoError> whole_plaintext(ByteSource& plain) {
    if (auto r = ops::drain(plain); !r) return io_failure(std::move(r).error());
    return std::uint64_t{1};
}

Result<ReadBack, CryptoError> read_back_file(const fs::path& path, const Key32& key, const ReadBackCheck& check) {
    auto file = crypto::FileSource::open(path, kCopyPiece);
    if (!file) return io_failure(std::move(file).error());
    return read_back(file.value(), key, check);
}

}  // namespace

Result<Digest32, CryptoError> write_protected_temp(const fs::path& tmp, const Key32& key, const Metadata& meta,
                                                   const std::function<CryptoStatus(ByteSink&)>& fill) {
    auto sink = crypto::FileSink::create(tmp, crypto::FileSink::Create::Truncate, 0600);
    if (!sink) return io_failure(std::move(sink).error());
    WrittenSoFar progress;
    return write_temp(sink.value(), progress, key, meta, fill);
}

Result<ReadBack, CryptoError> write_and_read_back(const fs::path& tmp, const Key32& key, const Metadata& meta,
                                                  const std::function<CryptoStatus(ByteSink&)>& fill,
                                                  const ReadBackCheck& check) {
    auto sink = crypto::FileSink::create(tmp, crypto::FileSink::Create::Truncate, 0600);
    if (!sink) return io_failure(std::move(sink).error());
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_failure(IoError::from_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    WrittenSoFar progress;
    FollowingSource following(fd, progress);
    std::optional<Result<ReadBack, CryptoError>> back;
    auto run_back = [&] {
        try {
            back.emplace(read_back(following, key, check ? check : ReadBackCheck(whole_plaintext)));
        } catch (const std::exception&) {
            back.emplace(Err{CryptoError::io(IoError::other("relecture interrompue"))});
        }
    };
    // Reading back while the file is written hides most of the read-back's
    // decryption behind the encryption and the disk.
    std::thread reader;
    try {
        reader = std::thread(run_back);
    } catch (const std::system_error&) {
        // No thread to be had: the read-back follows the writing.
    }
    auto written = write_temp(sink.value(), progress, key, meta, fill);
    progress.finish(written.ok());
    if (reader.joinable())
        reader.join();
    else if (written)
        run_back();
    if (!written) return Err{std::move(written).error()};
    if (const app::Interrupt* stop = app::current_interrupt(); stop && !stop->due().empty()) return stopped(*stop);
    if (!back || !*back) return Err{back ? std::move(*back).error() : CryptoError::verify()};
    if (back->value().digest != written.value()) return Err{CryptoError::verify()};
    return std::move(*back).value();
}

CryptoStatus verify_and_place(const fs::path& tmp, const fs::path& blob, const Key32& key, const Digest32& written,
                              const fs::path& source, const FileStamp& stamp, const ReadBackCheck& check) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    auto back = read_back_file(tmp, key, check ? check : ReadBackCheck(whole_plaintext));
    if (!back) return fail(std::move(back).error());
    // A source changed since it was read is not what the blob holds.
    if (back.value().digest != written || !still_the_version_read(source, stamp)) return fail(CryptoError::verify());
    return place_blob(tmp, blob);
}

CryptoStatus place_blob(const fs::path& tmp, const fs::path& blob) {
    auto fail = [&](CryptoError e) {
        remove_quietly(tmp);
        return Err{std::move(e)};
    };
    test_point::reach("protect.read-back-done");
    // A blob placed after its interrupt would be recorded with a key whose session has ended.
    if (const app::Interrupt* stop = app::current_interrupt(); stop && !stop->due().empty())
        return fail(stopped(*stop).error);
    if (exists_followed(blob)) return fail(blob_exists_error(blob, false));
    if (auto r = ops::rename_no_replace(tmp, blob); !r) {
        if (r.error().os_code() == EEXIST) return fail(blob_exists_error(blob, false));
        return fail(crypto::map_io_error(std::move(r).error()));
    }
    return std::monostate{};
}

IoStatus flush_blob_folder(const fs::path& blobs_dir) {
    const int fd = ::open(blobs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err{IoError::from_errno(errno)};
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) return Err{IoError::from_errno(err)};
    return {};
}

void remove_stale_blob_temps(const fs::path& blobs_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(blobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        struct stat st;
        if (is_blob_temp_name(p.filename().native()) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            remove_quietly(p);
    }
}

Result<BlobSlot, std::string> reserve_blob(app::AppState& state) {
    test_point::reach("blob.reserving");
    if (auto r = store::init_store(state.store); !r) return Err(r.error().text());
    BlobSlot slot{crypto::new_id(), {}};
    slot.path = store::blob_path(state.store.blobs_dir, slot.name);
    return slot;
}

}  // namespace qm::items
