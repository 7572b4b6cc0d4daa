// Random runs of open, write, seek, read, size and close against a small model of each file's
// contents and each open file's position (and, for buffered files, what the buffer holds),
// checked after every step. Fixed seeds; a failure names its seed and step.
#include <map>
#include <optional>
#include <random>

#include "tests/files/fixture.h"

namespace {

// Applies random operations to the library and to a model at once, and compares the two after
// every step. contents_ holds the expected bytes by file name, while open_ holds one entry per
// library file number, so several opens of one name share contents but keep their own positions.
// Each Do method predicts the call's answer and updates the model; Check then compares positions,
// sizes, end-of-file answers and the bytes on disk. With only three names, files are soon open
// more than once, which lets one open change what another sees.
constexpr std::array<const char*, 3> kNames{"M0.DAT", "M1.DAT", "M2.DAT"};
constexpr int kSteps = 250;
constexpr std::size_t kMostOpen = 15;  // 20 handles, 5 of them the standard devices

// The caller's position is pointer minus buffered.size(). After a fill of 10 bytes from the start
// and a read of 4, pointer is 10, buffered holds 6 and the caller stands at 4.
struct ModelFile {
  std::string name;
  uint16_t flags = 0;
  uint16_t bufferSize = 0;
  bool readable = false, writable = false;
  // Unbuffered: the position is the system's pointer. Buffered: the system's pointer runs ahead
  // of the caller by what the buffer still holds.
  std::size_t pointer = 0;
  std::string buffered;  // unread bytes of the buffer
};

class ModelTest : public FilesTest, public testing::WithParamInterface<uint32_t> {
 protected:
  // A name is present exactly when the file exists on disk; DoOpen relies on this to predict error
  // 2.
  std::map<std::string, std::string> contents_;
  std::array<std::optional<ModelFile>, kFileRecords> open_;
  // Every random choice draws from this one generator, so adding, removing or reordering a draw
  // changes the rest of the run for every seed.
  std::mt19937 rng_{GetParam()};

  // Gives 0 to n - 1; n must be at least 1, since n - 1 would wrap around for 0.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  std::string RandomText(std::size_t most) {
    std::string text(Pick(most + 1), ' ');
    for (char& c : text) c = static_cast<char>('a' + Pick(26));
    return text;
  }
  std::optional<FileNumber> PickOpen() {
    std::vector<FileNumber> numbers;
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i]) numbers.push_back(static_cast<FileNumber>(i));
    if (numbers.empty()) return std::nullopt;
    return numbers[Pick(numbers.size())];
  }
  std::size_t OpenCount() const {
    return static_cast<std::size_t>(
        std::count_if(open_.begin(), open_.end(), [](auto& f) { return f.has_value(); }));
  }

  void DoOpen() {
    struct Kind {
      uint16_t flags;
      bool buffered;
    };
    constexpr std::array kinds{Kind{kModeRead, false},
                               Kind{kModeRead, true},
                               Kind{kModeWrite, false},
                               Kind{kModeRead | kModeWrite, false},
                               Kind{kModeCreate | kModeWrite, false},
                               Kind{kModeCreate, false}};
    const Kind kind = kinds[Pick(kinds.size())];
    const std::string name = kNames[Pick(kNames.size())];
    // Buffers of 1 to 40 bytes are small enough that reads of up to 29 bytes often need several
    // fills.
    const auto size = static_cast<uint16_t>(kind.buffered ? 1 + Pick(40) : 0);
    FileNumber file = -7;
    int16_t status = -1;
    FOpen(name, kind.flags, size, file, status);

    const bool create = (kind.flags & kModeCreate) != 0;
    // A missing file is reported before a lack of handles: opening one for reading with fifteen
    // files open gives 2, not 4.
    int16_t expected = 0;
    if (!create && !contents_.count(name))
      expected = 2;
    else if (OpenCount() == kMostOpen)
      expected = 4;
    ASSERT_EQ(status, expected) << "open " << name << " flags " << kind.flags;
    if (expected == 4 && create) contents_[name] = "";  // created before the handle ran out
    if (expected != 0) {
      ASSERT_EQ(file, -7);
      return;
    }
    const auto slot = static_cast<std::size_t>(
        std::find_if(open_.begin(), open_.end(), [](auto& f) { return !f.has_value(); }) -
        open_.begin());
    // The library must hand out the lowest free number, or the slots of open_ would no longer
    // match its records.
    ASSERT_EQ(file, static_cast<FileNumber>(slot));
    // Other opens of the same file keep their pointers, which may now lie past the end.
    if (create) contents_[name] = "";
    ModelFile m;
    m.name = name;
    m.flags = kind.flags;
    m.bufferSize = size;
    // Before FInit the system level is 0: the create's read-write handle is kept.
    m.readable = create || (kind.flags & kModeRead) != 0;
    m.writable = create || (kind.flags & kModeWrite) != 0;
    open_[slot] = m;
  }

  void DoWrite(FileNumber file) {
    ModelFile& m = *open_[static_cast<std::size_t>(file)];
    const std::string text = RandomText(12);
    FSetError(file, 99);
    FWrite(file, text);
    uint16_t expected = 0;
    // A buffered file refuses even an empty text, so this test precedes the one for emptiness. An
    // empty write to an unbuffered read-only file, by contrast, succeeds.
    if (m.bufferSize != 0) {
      expected = kFileWrongKind;
    } else if (!text.empty()) {
      if (!m.writable) {
        expected = 5;
      } else {
        std::string& bytes = contents_[m.name];
        // A write past the end fills the gap with zeros: 3 bytes with the pointer at 5 grow to 5
        // before the text goes in.
        if (bytes.size() < m.pointer) bytes.resize(m.pointer, '\0');
        // Overwrites only what exists and appends the rest: "xyz" at 4 in "abcdef" replaces two
        // bytes and gives "abcdxyz".
        bytes.replace(m.pointer, std::min(text.size(), bytes.size() - m.pointer), text);
        m.pointer += text.size();
      }
    }
    ASSERT_EQ(FError(file), expected) << "write of " << text.size();
  }

  void DoSeek(FileNumber file) {
    ModelFile& m = *open_[static_cast<std::size_t>(file)];
    // Pointers run from 0 to five bytes past the end, so later reads and writes meet the end from
    // both sides.
    int32_t position = static_cast<int32_t>(1 + Pick(contents_[m.name].size() + 6));
    FSeek(file, position);
    m.pointer = static_cast<std::size_t>(position - 1);
    m.buffered.clear();
  }

  void DoRead(FileNumber file) {
    ModelFile& m = *open_[static_cast<std::size_t>(file)];
    const auto n = static_cast<uint16_t>(Pick(30));
    // Unlike a write, a successful read leaves the error word alone, so 99 must still be there
    // afterwards, even at the end of the file.
    FSetError(file, 99);
    const host::Text got = FReadText(file, n);
    const std::string& bytes = contents_[m.name];
    std::string expected;
    uint16_t error = 99;
    if (!m.readable) {
      error = 5;
    } else if (m.bufferSize == 0) {
      // Besides giving an empty text at the end, the test keeps substr from throwing when the
      // pointer lies beyond it.
      if (m.pointer < bytes.size()) expected = bytes.substr(m.pointer, n);
      m.pointer += expected.size();
    } else {
      while (expected.size() < n) {
        if (m.buffered.empty()) {
          if (m.pointer >= bytes.size()) break;
          // The buffer is a copy: a later write through another open does not change it. Reading 6
          // of 10 bytes with a 4-byte buffer fills twice and leaves 2 unread, with the pointer at
          // 8.
          m.buffered = bytes.substr(m.pointer, m.bufferSize);
          m.pointer += m.buffered.size();
        }
        const std::size_t take = std::min<std::size_t>(n - expected.size(), m.buffered.size());
        expected += m.buffered.substr(0, take);
        m.buffered.erase(0, take);
      }
    }
    ASSERT_EQ(got, expected) << "read of " << n;
    ASSERT_EQ(FError(file), error);
  }

  void DoClose(FileNumber file) {
    FClose(file);
    open_[static_cast<std::size_t>(file)].reset();
  }

  void Check() {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      FileNumber file = static_cast<FileNumber>(i);
      if (!open_[i]) {
        ASSERT_EQ(FError(file), kFileNotOpen) << "file " << i;
        continue;
      }
      const ModelFile& m = *open_[i];
      ASSERT_EQ(FPos(file), static_cast<int32_t>(m.pointer - m.buffered.size() + 1))
          << "file " << i;
      // FSize must not disturb the position or the buffer; if it did, the end-of-file test below
      // or a later step would disagree with the model.
      ASSERT_EQ(FSize(file), static_cast<int32_t>(contents_[m.name].size())) << "file " << i;
      ASSERT_EQ(FQEof(file), m.pointer - m.buffered.size() >= contents_[m.name].size() ? -1 : 0);
    }
    // Get reads the host file while the library still has it open, so each write must already have
    // reached the disk.
    for (const auto& [name, bytes] : contents_) ASSERT_EQ(Get(name), bytes) << name;
  }
};

TEST_P(ModelTest, LibraryFollowsTheModel) {
  Put(kNames[0], "seeded contents");
  contents_[kNames[0]] = "seeded contents";
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ", step " << step);
    const auto file = PickOpen();
    // With nothing open, the only possible step is an open, and the file number is not used.
    switch (file ? Pick(6) : 0) {
      case 0:
        DoOpen();
        break;
      case 1:
        DoWrite(*file);
        break;
      case 2:
        DoSeek(*file);
        break;
      case 3:
        DoRead(*file);
        break;
      case 4:
        break;  // sizes and positions only, as every step checks them
      case 5:
        DoClose(*file);
        break;
    }
    // A failed ASSERT leaves only the helper it stands in, so the loop has to stop itself before
    // the model and library drift further apart.
    if (HasFatalFailure()) return;
    Check();
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest,
                         testing::Values(1u, 2u, 3u, 17u, 42u, 1991u, 4096u, 65537u));

}  // namespace
