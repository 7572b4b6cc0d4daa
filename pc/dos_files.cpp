// DOS file services by handle over POSIX descriptors. Both machines share this code: the
// terminal machine in the current directory, the simulated PC in its scratch folder with faults
// injected on top.
#include "pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

namespace pc {

namespace {

// DOS error codes this layer answers with.
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kFirstCriticalCode = 19;
constexpr uint16_t kSharingViolation = 32;

// Handles 0-4 are the standard devices (CON in, CON out, CON err, AUX, PRN); files start at 5.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kStartHandleCount = 20;
// DOS 3.3 stops at 255 handles a process; the table keeps room for all of them.
constexpr std::size_t kMaxHandles = 255;

constexpr uint8_t kCriticalWriteProtect = 0;
constexpr uint8_t kCriticalGeneralFailure = 12;

// Sharing is carried by open-file-description locks on marker bytes far past any data, so that
// it holds between handles of one process and between processes alike. A handle holds a read
// lock on the marker of each thing it does (reads, writes) and of each thing it denies; a
// conflict is a marker of the opposite kind held by another open.
enum Marker : int { kReading = 0, kWriting = 1, kDenyingRead = 2, kDenyingWrite = 3 };
constexpr off_t kMarkerBase = static_cast<off_t>(LLONG_MAX - 16);

// DOS retries a sharing conflict a few times before it answers; another program's open may be
// about to close.
constexpr uint16_t kSharingTries = 3;
constexpr uint16_t kSharingPauseMillis = 60;

struct HandleSlot {
  int fd = -1;
  int lockFd = -1;  // the descriptor that holds the sharing locks; -1 when it is fd itself or none
  uint8_t access = 0;  // 0 read, 1 write, 2 both
  bool open = false;
};

uint16_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EINVAL:
      return kInvalidFunction;
    default:
      return kAccessDenied;  // EACCES, EPERM, EISDIR, ETXTBSY, EEXIST and the rest
  }
}

// The critical-error number of a device-level failure, if it is one.
std::optional<uint8_t> CriticalOfErrno(int error) {
  if (error == EROFS) return kCriticalWriteProtect;
  if (error == EIO) return kCriticalGeneralFailure;
  return std::nullopt;
}

bool Exists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

std::string Join(const std::string& base, const std::string& part) {
  if (base.empty()) return part;
  if (base.back() == '/') return base + part;
  return base + "/" + part;
}

// The entry of `dir` whose name matches `name` without regard to ASCII case, as DOS names do.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

void FillLock(struct flock& lk, short type, int marker) {
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = kMarkerBase + marker;
  lk.l_len = 1;
}

bool HoldMarker(int fd, int marker) {
  struct flock lk;
  FillLock(lk, F_RDLCK, marker);
  return ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

// True when an open file description other than fd's holds the marker.
bool OthersHold(int fd, int marker) {
  struct flock lk;
  FillLock(lk, F_WRLCK, marker);
  if (::fcntl(fd, F_OFD_GETLK, &lk) != 0) return false;
  return lk.l_type != F_UNLCK;
}

// A folder anyone may write to and only owners may delete from, as /tmp: there another user can
// plant a name that leads elsewhere, and a program run by root must not follow it.
bool SharedSticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// This layer's own reasons for refusing a file, where the system would have opened it.
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kPlantedLink = "a link of another user in a shared folder";
constexpr const char* kSecondName = "a file with a second name in a shared folder";
constexpr const char* kOthersFile = "a file of another user in a shared folder";
constexpr const char* kLockedByOther = "locked by another process";
constexpr const char* kLowDisk = "No space left on device";

// Opens `path`, following a symbolic link at its end only as the kernel's protected_symlinks
// rule would: when the link is the program user's or the folder owner's, or the folder is not a
// sticky one that others can write to. Each link along a chain is judged in its own folder. A
// file with a second name in such a folder is not opened at all: protected_hardlinks judges a
// link when it is made, knowing who made it, and here nobody can tell who did. Nor is a file
// to be read there that is neither the program user's nor the folder owner's: what it holds
// (a password) is another user's to choose. A refusal is EACCES, as the kernel's own, with its
// reason in `refusal`.
int OpenGuarded(const std::string& path, int flags, mode_t mode, const char*& refusal) {
  std::string at = path;
  for (int depth = 0; depth < 40; ++depth) {
    const int fd = ::open(at.c_str(), flags | O_NOFOLLOW, mode);
    struct stat folder {};
    const bool shared = ::stat(FolderOf(at).c_str(), &folder) == 0 && SharedSticky(folder);
    if (fd >= 0) {
      struct stat st {};
      if (shared && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const bool others = (flags & O_ACCMODE) == O_RDONLY && st.st_uid != ::geteuid() &&
                            st.st_uid != folder.st_uid;
        if (st.st_nlink > 1 || others) {
          ::close(fd);
          refusal = st.st_nlink > 1 ? kSecondName : kOthersFile;
          errno = EACCES;
          return -1;
        }
      }
      return fd;
    }
    if (errno != ELOOP) return -1;
    struct stat link {};
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) {
      refusal = kPlantedLink;
      errno = EACCES;
      return -1;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return -1;
    const std::string to(target.data(), static_cast<std::size_t>(n));
    at = to.front() == '/' ? to : FolderOf(at) + "/" + to;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

struct DosFiles::Impl {
  std::string folder;
  std::array<HandleSlot, kMaxHandles> handles{};
  uint16_t handleCount = kStartHandleCount;
  CriticalHandler critical = nullptr;
  std::optional<uint8_t> injected;
  int injectedSkips = 0;
  uint16_t seekError = 0;
  int seekSkips = 0;
  int64_t diskSpace = -1;
  uint16_t sharingTries = kSharingTries;
  uint16_t sharingPauseMillis = kSharingPauseMillis;
  std::function<void(std::chrono::milliseconds)> sharingPause;
  int lastError = 0;
  const char* lastReason = nullptr;  // this layer's own reason, where the system gave none
  // Descriptors kept for an open that must not meet the process's limit (see KeepDescriptors).
  std::vector<int> kept;

  void Forget() {
    lastError = 0;
    lastReason = nullptr;
  }
  uint16_t Refuse(const char* reason, uint16_t code) {
    lastError = 0;
    lastReason = reason;
    return code;
  }

  // Hands a device failure to the critical-error handler and gives the code the call fails with.
  uint16_t RaiseCritical(uint8_t number) {
    if (critical != nullptr) critical(number);
    return static_cast<uint16_t>(kFirstCriticalCode + number);
  }

  // A call that reaches a device: an injected fault fires here.
  std::optional<uint16_t> DeviceFault() {
    if (!injected) return std::nullopt;
    if (injectedSkips > 0) {
      --injectedSkips;
      return std::nullopt;
    }
    const uint8_t number = *injected;
    injected.reset();
    return RaiseCritical(number);
  }

  uint16_t Failure(int error) {
    lastError = error;
    lastReason = nullptr;
    if (auto number = CriticalOfErrno(error)) return RaiseCritical(*number);
    return CodeOfErrno(error);
  }

  HandleSlot* Slot(uint16_t handle) {
    if (handle < kFirstFileHandle || handle >= handleCount || handle >= kMaxHandles) {
      return nullptr;
    }
    HandleSlot& s = handles[handle];
    return s.open ? &s : nullptr;
  }

  std::optional<uint16_t> FreeHandle() const {
    for (uint16_t h = kFirstFileHandle; h < handleCount && h < kMaxHandles; ++h) {
      if (!handles[h].open) return h;
    }
    return std::nullopt;
  }

  // Turns a DOS name into a host path. A component that is not there as written is looked up
  // without regard to case. `mayBeMissing` lets the last component be absent (a create).
  uint16_t Resolve(const std::string& name, bool mayBeMissing, std::string& path) const {
    std::string given = name;
    std::replace(given.begin(), given.end(), '\\', '/');
    if (given.empty()) return kPathNotFound;
    const bool absolute = given.front() == '/';
    std::string base = absolute ? "/" : folder;

    struct stat st {};
    const std::string direct = absolute ? given : Join(base, given);
    if (Exists(direct, st)) {
      path = direct;
      return kOk;
    }

    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= given.size();) {
      const std::size_t slash = std::min(given.find('/', at), given.size());
      if (slash > at) parts.push_back(given.substr(at, slash - at));
      at = slash + 1;
    }
    if (parts.empty()) return kPathNotFound;

    std::string cur = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      std::string next = Join(cur, parts[i]);
      if (!Exists(next, st)) {
        if (auto match = FindNoCase(cur, parts[i])) {
          next = Join(cur, *match);
          Exists(next, st);
        } else if (last) {
          if (!mayBeMissing) return kFileNotFound;
          path = next;
          return kOk;
        } else {
          return kPathNotFound;
        }
      }
      if (!last && !S_ISDIR(st.st_mode)) return kPathNotFound;
      cur = next;
    }
    path = cur;
    return kOk;
  }

  // Takes the sharing markers for a new open and checks them against every other open of the
  // file. Locks are taken before the check, so two opens racing each other both see the other.
  bool Share(int fd, uint8_t access, uint8_t sharing) {
    const bool reads = access != 1;
    const bool writes = access != 0;
    // Sharing 1 denies both, 2 denies write, 3 denies read; 0 (compatibility) and 4 deny none.
    const bool deniesRead = sharing == 1 || sharing == 3;
    const bool deniesWrite = sharing == 1 || sharing == 2;
    if ((reads && !HoldMarker(fd, kReading)) || (writes && !HoldMarker(fd, kWriting)) ||
        (deniesRead && !HoldMarker(fd, kDenyingRead)) ||
        (deniesWrite && !HoldMarker(fd, kDenyingWrite))) {
      // No locks where the file system has none: sharing is then not enforced.
      return true;
    }
    return !((reads && OthersHold(fd, kDenyingRead)) || (writes && OthersHold(fd, kDenyingWrite)) ||
             (deniesRead && OthersHold(fd, kReading)) || (deniesWrite && OthersHold(fd, kWriting)));
  }

  // Between two tries of an open that met another program's hold on the file. This is the one
  // place where a file call waits: the machine's pause takes the signals that end the program.
  void Pause() {
    const std::chrono::milliseconds pause(sharingPauseMillis);
    if (sharingPause)
      sharingPause(pause);
    else
      std::this_thread::sleep_for(pause);
  }

  // Opens `path` with the sharing rules; on a conflict every descriptor is closed again. Only a
  // regular file is taken: a FIFO or a device planted under the name would hold a read or a
  // write for as long as whoever holds its other end likes. The descriptors stay non-blocking,
  // which changes nothing for a regular file and keeps anything else from waiting. An open that
  // a lease holder has to answer first (EWOULDBLOCK) is a hold like a sharing conflict.
  uint16_t OpenShared(const std::string& path, int flags, mode_t mode, uint8_t access,
                      uint8_t sharing, HandleSlot& slot) {
    for (int attempt = 1;; ++attempt) {
      const char* refusal = nullptr;
      const int fd = OpenGuarded(path, flags | O_NONBLOCK, mode, refusal);
      if (fd < 0) {
        if (errno != EWOULDBLOCK) {
          const uint16_t code = Failure(errno);
          if (refusal != nullptr) return Refuse(refusal, code);
          // A FIFO that nobody reads, or a device without its hardware: what is refused there
          // is its kind.
          struct stat st {};
          if (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return Refuse(kNotRegular, code);
          return code;
        }
      } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
          const int error = errno;
          ::close(fd);
          return Failure(error);
        }
        if (S_ISDIR(st.st_mode)) {
          ::close(fd);
          lastError = EISDIR;
          return kAccessDenied;
        }
        if (!S_ISREG(st.st_mode)) {
          ::close(fd);
          return Refuse(kNotRegular, kAccessDenied);
        }
        // Read locks need a readable descriptor; a write-only open takes a second one for them.
        int lockFd = -1;
        bool sameFile = true;
        if (access == 1) {
          lockFd = OpenGuarded(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0, refusal);
          // The name may have been given to another file between the two opens: the locks
          // must be the opened file's, so that is tried again like a conflict.
          struct stat again {};
          if (lockFd >= 0 && (::fstat(lockFd, &again) != 0 || again.st_dev != st.st_dev ||
                              again.st_ino != st.st_ino))
            sameFile = false;
        }
        const int holder = access == 1 ? lockFd : fd;
        if (sameFile && (holder < 0 || Share(holder, access, sharing))) {
          slot.fd = fd;
          slot.lockFd = lockFd;
          slot.access = access;
          slot.open = true;
          return kOk;
        }
        if (lockFd >= 0) ::close(lockFd);
        ::close(fd);
      }
      if (attempt >= sharingTries) return Refuse(kLockedByOther, kSharingViolation);
      Pause();
    }
  }

  void Release(HandleSlot& slot) {
    if (slot.lockFd >= 0) ::close(slot.lockFd);
    slot = HandleSlot{};
  }
};

DosFiles::DosFiles(std::string folder) : impl_(new Impl) { impl_->folder = std::move(folder); }

DosFiles::~DosFiles() {
  CloseAll();
  ReleaseKeptDescriptors();
  delete impl_;
}

std::string DosFiles::HostPath(const std::string& name) const {
  std::string path;
  if (impl_->Resolve(name, true, path) != kOk) path = Join(impl_->folder, name);
  std::error_code failed;
  const auto absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.lexically_normal().string();
}

uint16_t DosFiles::Create(const std::string& name, uint16_t attributes, uint16_t& handle) {
  // Volume labels and folders cannot be made through a file create.
  if ((attributes & 0x18) != 0) return kAccessDenied;
  impl_->Forget();
  auto free = impl_->FreeHandle();
  if (!free) {
    impl_->lastError = EMFILE;
    return kTooManyOpenFiles;
  }
  std::string path;
  if (uint16_t code = impl_->Resolve(name, true, path); code != kOk) return code;
  if (auto fault = impl_->DeviceFault()) return *fault;

  const mode_t mode = (attributes & 0x01) != 0 ? 0444 : 0666;
  HandleSlot& slot = impl_->handles[*free];
  // Not O_TRUNC: a file that another open denies writing to must survive the refused create.
  // The create's handle is read-write in compatibility mode.
  if (uint16_t code = impl_->OpenShared(path, O_RDWR | O_CREAT, mode, 2, 0, slot); code != kOk) {
    return code;
  }
  if (::ftruncate(slot.fd, 0) != 0) {
    const int error = errno;
    ::close(slot.fd);
    impl_->Release(slot);
    return impl_->Failure(error);
  }
  handle = *free;
  return kOk;
}

uint16_t DosFiles::Open(const std::string& name, uint8_t access, uint16_t& handle) {
  const uint8_t accessMode = access & 0x07;
  const uint8_t sharing = (access >> 4) & 0x07;
  if (accessMode > 2 || sharing > 4) return kInvalidAccess;
  impl_->Forget();
  auto free = impl_->FreeHandle();
  if (!free) {
    impl_->lastError = EMFILE;
    return kTooManyOpenFiles;
  }
  std::string path;
  if (uint16_t code = impl_->Resolve(name, false, path); code != kOk) {
    impl_->lastError = code == kFileNotFound ? ENOENT : ENOTDIR;
    return code;
  }
  if (auto fault = impl_->DeviceFault()) return *fault;

  int flags = accessMode == 0 ? O_RDONLY : accessMode == 1 ? O_WRONLY : O_RDWR;
  if ((access & 0x80) != 0) flags |= O_CLOEXEC;
  HandleSlot& slot = impl_->handles[*free];
  if (uint16_t code = impl_->OpenShared(path, flags, 0666, accessMode, sharing, slot);
      code != kOk) {
    return code;
  }
  handle = *free;
  return kOk;
}

uint16_t DosFiles::Close(uint16_t handle) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  // A close that fails at the device leaves the handle open, so that it can be closed again.
  if (auto fault = impl_->DeviceFault()) return *fault;
  const int result = ::close(slot->fd);
  const int error = errno;
  impl_->Release(*slot);
  // The descriptor is gone whatever close said; only a device failure is worth telling.
  if (result != 0 && CriticalOfErrno(error)) return impl_->Failure(error);
  return kOk;
}

uint16_t DosFiles::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (slot->access == 1) return kAccessDenied;
  if (auto fault = impl_->DeviceFault()) return *fault;
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(slot->fd, bytes + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return impl_->Failure(errno);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  got = static_cast<uint16_t>(total);
  return kOk;
}

uint16_t DosFiles::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& wrote) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (slot->access == 0) return kAccessDenied;
  impl_->Forget();
  if (auto fault = impl_->DeviceFault()) return *fault;

  if (count == 0) {
    const off_t at = ::lseek(slot->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(slot->fd, at) != 0) return impl_->Failure(errno);
    wrote = 0;
    return kOk;
  }

  std::size_t allowed = count;
  if (impl_->diskSpace >= 0) {
    allowed = static_cast<std::size_t>(std::min<int64_t>(impl_->diskSpace, count));
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::size_t total = 0;
  while (total < allowed) {
    const ssize_t n = ::write(slot->fd, bytes + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is no device failure: DOS answers it with a short count. The reason stays
      // for whoever tells a person why.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        impl_->lastError = errno;
        break;
      }
      return impl_->Failure(errno);
    }
    total += static_cast<std::size_t>(n);
  }
  if (total < count && impl_->lastError == 0) impl_->lastReason = kLowDisk;
  if (impl_->diskSpace >= 0) impl_->diskSpace -= static_cast<int64_t>(total);
  wrote = static_cast<uint16_t>(total);
  return kOk;
}

uint16_t DosFiles::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (method > 2) return kInvalidFunction;
  if (impl_->seekError != 0 && impl_->seekSkips-- == 0) {
    return std::exchange(impl_->seekError, uint16_t{0});
  }
  const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  // A target before the start of the file is refused (code 1) and the pointer stays; DOS would
  // have taken it as a pointer near 4 GiB, where nothing can be read or written anyway.
  const off_t at = ::lseek(slot->fd, offset, whence);
  if (at < 0) return impl_->Failure(errno);
  position = static_cast<uint32_t>(at);
  return kOk;
}

uint16_t DosFiles::Duplicate(uint16_t handle, uint16_t& duplicate) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  auto free = impl_->FreeHandle();
  if (!free) return kTooManyOpenFiles;
  const int fd = ::dup(slot->fd);
  if (fd < 0) return impl_->Failure(errno);
  int lockFd = -1;
  if (slot->lockFd >= 0) {
    lockFd = ::dup(slot->lockFd);
    if (lockFd < 0) {
      const int error = errno;
      ::close(fd);
      return impl_->Failure(error);
    }
  }
  HandleSlot& copy = impl_->handles[*free];
  copy.fd = fd;
  copy.lockFd = lockFd;
  copy.access = slot->access;
  copy.open = true;
  duplicate = *free;
  return kOk;
}

uint16_t DosFiles::GetStamp(uint16_t handle, uint16_t& date, uint16_t& time) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (auto fault = impl_->DeviceFault()) return *fault;
  struct stat st {};
  if (::fstat(slot->fd, &st) != 0) return impl_->Failure(errno);
  std::tm local{};
  const time_t when = st.st_mtim.tv_sec;
  if (::localtime_r(&when, &local) == nullptr) return kInvalidFunction;
  const int year = local.tm_year + 1900;
  // The directory entry holds 1980 to 2107; a host time outside is shown at the nearest end.
  if (year < 1980) {
    date = (1 << 5) | 1;
    time = 0;
  } else if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
  } else {
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                 (std::min(local.tm_sec, 59) / 2));
  }
  return kOk;
}

uint16_t DosFiles::SetStamp(uint16_t handle, uint16_t date, uint16_t time) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (auto fault = impl_->DeviceFault()) return *fault;
  std::tm local{};
  local.tm_year = 80 + (date >> 9);
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  // A host file time holds only real moments. A stamp that is none (month 0 or 13, the 30th of
  // February, hour 24, minute 60, seconds 60 and up) or that the local clock skips (the hour
  // lost when summer time begins) would come back from mktime moved to another moment: it is
  // refused instead and the file keeps the stamp it has.
  const std::tm asked = local;
  const time_t when = ::mktime(&local);
  if (when == static_cast<time_t>(-1)) return kInvalidFunction;
  std::tm back{};
  if (::localtime_r(&when, &back) == nullptr || back.tm_year != asked.tm_year ||
      back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
      back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec)
    return kInvalidFunction;
  std::array<timespec, 2> times{};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  if (::futimens(slot->fd, times.data()) != 0) return impl_->Failure(errno);
  return kOk;
}

uint16_t DosFiles::SetHandleCount(uint16_t count) {
  const uint16_t wanted = std::max(count, kStartHandleCount);
  if (wanted > kMaxHandles) return kNotEnoughMemory;
  for (std::size_t h = wanted; h < kMaxHandles; ++h) {
    if (impl_->handles[h].open) return kTooManyOpenFiles;
  }
  impl_->handleCount = wanted;
  return kOk;
}

uint16_t DosFiles::HandleCount() const { return impl_->handleCount; }

uint16_t DosFiles::Commit(uint16_t handle) {
  HandleSlot* slot = impl_->Slot(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (auto fault = impl_->DeviceFault()) return *fault;
  if (::fsync(slot->fd) != 0 && errno != EINVAL) return impl_->Failure(errno);
  return kOk;
}

CriticalHandler DosFiles::GetCriticalHandler() const { return impl_->critical; }

void DosFiles::SetCriticalHandler(CriticalHandler handler) { impl_->critical = handler; }

void DosFiles::SetSharingRetry(uint16_t tries, uint16_t pauseMillis) {
  impl_->sharingTries = tries;
  impl_->sharingPauseMillis = pauseMillis;
}

void DosFiles::GetSharingRetry(uint16_t& tries, uint16_t& pauseMillis) const {
  tries = impl_->sharingTries;
  pauseMillis = impl_->sharingPauseMillis;
}

void DosFiles::SetSharingPause(std::function<void(std::chrono::milliseconds)> pause) {
  impl_->sharingPause = std::move(pause);
}

void DosFiles::InjectCriticalError(uint8_t errorNumber, int skipCalls) {
  impl_->injected = errorNumber;
  impl_->injectedSkips = skipCalls;
}

void DosFiles::InjectSeekError(uint16_t code, int skipCalls) {
  impl_->seekError = code;
  impl_->seekSkips = skipCalls;
}

void DosFiles::SetDiskSpace(int64_t bytes) { impl_->diskSpace = bytes; }

int DosFiles::LastSystemError() const { return impl_->lastError; }

std::string DosFiles::LastFailure() const {
  if (impl_->lastError != 0) return std::strerror(impl_->lastError);
  return impl_->lastReason != nullptr ? impl_->lastReason : "";
}

bool DosFiles::KeepDescriptors() {
  // A write-only open takes two: the file's, and a readable one for the sharing locks.
  constexpr int kPerOpen = 2;
  while (impl_->kept.size() < kPerOpen) {
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    impl_->kept.push_back(fd);
  }
  return true;
}

void DosFiles::ReleaseKeptDescriptors() {
  for (int fd : impl_->kept) ::close(fd);
  impl_->kept.clear();
}

void DosFiles::CloseAll() {
  for (HandleSlot& slot : impl_->handles) {
    if (!slot.open) continue;
    ::close(slot.fd);
    impl_->Release(slot);
  }
}

}  // namespace pc
