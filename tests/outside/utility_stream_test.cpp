/*
 * Exercises QuorStream on real files in a temporary directory made for each test. The mode has to
 * be set first, because SetFileName and OpenBeneath open the file and act on the mode already
 * stored. From there the tests follow position, size, names, locks between streams and deletion,
 * and check the bytes on disk through an ordinary ifstream rather than through the stream itself.
 * One test goes through dispatch instead, where arguments and results travel as Variants.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ErrorConstants.h"
#include "outside/utility/QuorStream.h"
#include "platform/BeneathRoot.h"
#include "platform/ClassTable.h"
#include "platform/ExclusiveOpen.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

class QuorStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real directory name afterwards.
    std::string pattern = testing::TempDir() + "quorstream.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void WriteFile(const std::string& name, const std::string& content) const {
    // The temporary ofstream dies at the end of the statement, which flushes and closes the file
    // before a test opens a stream on it.
    std::ofstream(PathOf(name), std::ios::binary) << content;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Turns a failed open into an empty Ref, so that a test can state a refusal as
  // EXPECT_FALSE(Open(...)). Tests that need the exact error call SetFileName themselves.
  static Ref<QuorStream> Open(const std::string& path, int32_t mode) {
    auto stream = MakeRef<QuorStream>();
    stream->SetFileMode(mode);
    if (Failed(stream->SetFileName(path))) return {};
    return stream;
  }

  fs::path dir_;
};

struct ModeCase {
  int32_t mode;
  bool fileExists;
  bool opens;
  // 5 where the existing "hello" is kept, 0 where the file is cut or newly made. It is not looked
  // at when opens is false.
  int64_t sizeAfterOpen;
};

class QuorStreamModes : public QuorStreamTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(QuorStreamModes, OpensByFileMode) {
  const ModeCase& c = GetParam();
  if (c.fileExists) WriteFile("f", "hello");
  auto stream = MakeRef<QuorStream>();
  stream->SetFileMode(c.mode);
  HResult hr = stream->SetFileName(PathOf("f"));
  if (!c.opens) {
    EXPECT_EQ(hr, ErrorResult(ptFile));
    EXPECT_FALSE(stream->IsOpen());
    // A refused createExisting must not leave a new file behind.
    EXPECT_FALSE(fs::exists(PathOf("f")));
    return;
  }
  ASSERT_EQ(hr, kOk);
  EXPECT_EQ(stream->Size(), c.sizeAfterOpen);
  EXPECT_EQ(stream->Position(), 0);
  // Only createUnique on a taken name moves to another file: with "f" present it opens "f.1",
  // which is why its expected size is 0 and not 5.
  EXPECT_EQ(stream->UniqueName(),
            c.fileExists && c.mode == createUnique ? PathOf("f.1") : PathOf("f"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuorStreamModes,
    testing::Values(ModeCase{createAlways, true, true, 0}, ModeCase{createAlways, false, true, 0},
                    ModeCase{createExisting, true, true, 5},
                    ModeCase{createExisting, false, false, 0},
                    ModeCase{createUnique, true, true, 0}, ModeCase{createUnique, false, true, 0},
                    ModeCase{createOpen, true, true, 5}, ModeCase{createOpen, false, true, 0}));

TEST_F(QuorStreamTest, CreateUniqueAppendsTheNextFreeNumber) {
  WriteFile("up", "taken");
  auto first = Open(PathOf("up"), createUnique);
  // "up" is taken by the test and "up.1" by the first stream, so the search ends at "up.2".
  auto second = Open(PathOf("up"), createUnique);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->UniqueName(), PathOf("up.1"));
  EXPECT_EQ(second->UniqueName(), PathOf("up.2"));
  // FileName keeps the name that was asked for, while UniqueName tells which file was really
  // opened.
  EXPECT_EQ(second->FileName(), PathOf("up"));
  ASSERT_EQ(second->WriteText("new"), kOk);
  EXPECT_EQ(ReadFile("up"), "taken");
  EXPECT_EQ(ReadFile("up.2"), "new");
}

TEST_F(QuorStreamTest, WritesAndReadsAtPositionsBeyondFourGigabytes) {
  // Both values exceed 32 bits. Cut to 32 bits, the position 4 GiB + 3 would become 3 and the text
  // would land near the start of the file. The int64_t operands keep the shifts themselves from
  // overflowing int.
  const int64_t size = (int64_t{5} << 30) + 7;
  const int64_t at = (int64_t{4} << 30) + 3;
  WriteFile("sparse", "");
  {
    int fd = ::open(PathOf("sparse").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate leaves a hole that reads as zeros, so the test need not
    // write five gigabytes.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  auto writer = Open(PathOf("sparse"), createExisting);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Size(), size);
  ASSERT_EQ(writer->SetPosition(at), kOk);
  ASSERT_EQ(writer->WriteText("far"), kOk);
  EXPECT_EQ(writer->Position(), at + 3);
  // The writer must let go first, since an open for reading is refused while another stream
  // writes.
  writer->Close();

  auto reader = Open(PathOf("sparse"), createOpen);
  ASSERT_TRUE(reader);
  // Starting one byte early and reading five shows a zero on each side of "far", so the write hit
  // exactly its three bytes.
  ASSERT_EQ(reader->SetPosition(at - 1), kOk);
  ByteArray bytes;
  ASSERT_EQ(reader->Read(&bytes, 5), kOk);
  EXPECT_EQ(bytes, (ByteArray{0, 'f', 'a', 'r', 0}));
  ASSERT_EQ(reader->SetPosition(size - 2), kOk);
  // Only 2 of the 100 bytes asked for are left. A short read still returns kOk, shrinks the array
  // to what was read and stops at the end of the file.
  ASSERT_EQ(reader->Read(&bytes, 100), kOk);
  EXPECT_EQ(bytes.size(), 2u);
  EXPECT_EQ(reader->Position(), size);
}

TEST_F(QuorStreamTest, LocksKeepWritersAndExclusiveOpensAway) {
  WriteFile("locked", "content");
  // createAlways makes the stream a writer from the moment it opens, before anything is written.
  auto writer = Open(PathOf("locked"), createAlways);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(CanOpenExclusive(PathOf("locked")));
  EXPECT_FALSE(Open(PathOf("locked"), createOpen)) << "a reader must wait for the writer";
  writer->Close();
  EXPECT_TRUE(CanOpenExclusive(PathOf("locked")));

  // The createAlways open above emptied the file, so the content is put back for the second half.
  WriteFile("locked", "content");
  // On an existing file, createOpen and createExisting begin as readers, which may share it. The
  // first write has to gain sole use, and that fails as long as another reader is there.
  auto reader = Open(PathOf("locked"), createOpen);
  auto secondReader = Open(PathOf("locked"), createExisting);
  ASSERT_TRUE(reader && secondReader) << "readers share the file";
  EXPECT_FALSE(CanOpenExclusive(PathOf("locked")));
  EXPECT_FALSE(Open(PathOf("locked"), createAlways));
  EXPECT_EQ(ReadFile("locked"), "content") << "a refused createAlways must not truncate";
  EXPECT_EQ(reader->WriteText("x"), ErrorResult(ptFile)) << "another reader holds the file";

  secondReader = nullptr;
  // The refused write must not have moved the position: "C" replaces the byte at 0 and gives
  // "Content".
  ASSERT_EQ(reader->WriteText("C"), kOk);
  EXPECT_EQ(ReadFile("locked"), "Content");
  EXPECT_FALSE(Open(PathOf("locked"), createOpen)) << "the stream now writes";
}

TEST_F(QuorStreamTest, DeleteOnDestroyRemovesTheFileItUsed) {
  WriteFile("temp", "x");
  auto stream = Open(PathOf("temp"), createUnique);
  ASSERT_TRUE(stream);
  stream->SetDeleteOnDestroy(true);
  // Close alone keeps the file. Deletion waits until the last reference goes, and then takes
  // "temp.1", the file in use, not the "temp" that was asked for.
  stream->Close();
  ASSERT_TRUE(fs::exists(PathOf("temp.1")));
  stream = nullptr;
  EXPECT_FALSE(fs::exists(PathOf("temp.1")));
  EXPECT_TRUE(fs::exists(PathOf("temp")));

  auto kept = Open(PathOf("kept"), createAlways);
  kept = nullptr;
  EXPECT_TRUE(fs::exists(PathOf("kept")));
}

TEST_F(QuorStreamTest, AStreamWithoutAFileKeepsWhatIsWritten) {
  auto stream = MakeRef<QuorStream>();
  // Each line is 8 bytes with its CR and LF, so the size is 16 and position 8 is the start of the
  // second line.
  ASSERT_EQ(stream->WriteText("line 1\r\nline 2\r\n"), kOk);
  EXPECT_EQ(stream->Size(), 16);
  ASSERT_EQ(stream->SetPosition(8), kOk);
  ByteArray bytes;
  // A count of 0 reads everything from the position to the end.
  ASSERT_EQ(stream->Read(&bytes, 0), kOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "line 2\r\n");
  ASSERT_EQ(stream->Clear(), kOk);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(stream->Position(), 0);
}

TEST_F(QuorStreamTest, OnlyRegularFilesAreStreams) {
  fs::create_directory(PathOf("sub"));
  // An ordinary blocking open of a fifo for reading waits for a writer, so a missing check could
  // show up here as a hang instead of a failure.
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  for (const char* name : {"sub", "fifo"}) {
    for (int32_t mode : {createAlways, createExisting, createOpen}) {
      EXPECT_FALSE(Open(PathOf(name), mode)) << name << " mode " << mode;
    }
  }
}

TEST_F(QuorStreamTest, DispatchReadFillsTheCallersBufferByReference) {
  RegisterUtilityClasses();
  Ref<DispatchObject> object;
  ASSERT_EQ(ClassTable::CreateByProgId("Quor.QuorStream.1", &object), kOk);

  DispId fileName = 0, write = 0, read = 0, position = 0;
  // Names are matched without regard to case, and the ids are pinned to numbers below because a
  // caller may hold on to them.
  ASSERT_EQ(object->GetIDsOfNames("FILENAME", &fileName), kOk);
  ASSERT_EQ(object->GetIDsOfNames("Write", &write), kOk);
  ASSERT_EQ(object->GetIDsOfNames("read", &read), kOk);
  ASSERT_EQ(object->GetIDsOfNames("Position", &position), kOk);
  EXPECT_EQ((std::vector<DispId>{fileName, write, read, position}),
            (std::vector<DispId>{1, 9, 8, 5}));

  ASSERT_EQ(object->PutProperty(fileName, Variant(PathOf("d"))), kOk);
  Variant written;
  // The second argument limits the bytes written: 4 of "abcdef" gives "abcd". With 0, as in the
  // next call, the whole value is written, which makes "abcd!?".
  ASSERT_EQ(object->Call(write, {Variant("abcdef"), Variant(4)}, &written), kOk);
  EXPECT_EQ(written.ToInt32(), 4);
  ASSERT_EQ(object->Call(write, {Variant(ByteArray{'!', '?'}), Variant(0)}), kOk);
  EXPECT_EQ(ReadFile("d"), "abcd!?");

  ASSERT_EQ(object->PutProperty(position, Variant(1)), kOk);
  Variant buffer;
  Variant count;
  // ByRef lets the call store the bytes in the caller's own Variant, while the return value
  // carries the count. Reading 3 bytes from position 1 gives "bcd" and leaves the position at 4.
  ASSERT_EQ(object->Call(read, {Variant::ByRef(&buffer), Variant(3)}, &count), kOk);
  EXPECT_EQ(count.ToInt32(), 3);
  ASSERT_EQ(buffer.type(), Variant::Type::Bytes);
  EXPECT_EQ(buffer.Bytes(), (ByteArray{'b', 'c', 'd'}));

  Variant rest;
  // From position 4 only two characters remain, so asking for 10 returns "!?".
  ASSERT_EQ(object->CallByName("ReadString", {Variant(10)}, &rest), kOk);
  EXPECT_EQ(rest.Text(), "!?");
  EXPECT_EQ(object->PutProperty(position, Variant(-1)), ErrorResult(ptFile));
}

// A stream opened beneath a root: every FileMode works on files inside, none follows a
// link out (the outside file is neither read nor cut nor grown), createUnique picks its
// name beneath the root, and DeleteOnDestroy removes the file there.
TEST_F(QuorStreamTest, OpensBeneathARootByEveryModeAndNeverThroughALinkOut) {
  fs::create_directories(dir_ / "root");
  WriteFile("outside", "outside content");
  WriteFile("root/inside", "inside");
  fs::create_symlink(dir_ / "outside", dir_ / "root" / "out");
  // The target does not exist, which matters for createAlways and createOpen: they create missing
  // files and could otherwise make one outside the root.
  fs::create_symlink(dir_ / "missing", dir_ / "root" / "dangling");
  auto root = BeneathRoot::Open(PathOf("root"));
  ASSERT_TRUE(root);
  for (int32_t mode : {createAlways, createExisting, createOpen}) {
    for (const char* link : {"out", "dangling"}) {
      SCOPED_TRACE(std::string(link) + " mode " + std::to_string(mode));
      auto stream = MakeRef<QuorStream>();
      stream->SetFileMode(mode);
      EXPECT_EQ(stream->OpenBeneath(root, link, "shown"), ErrorResult(ptFile));
      EXPECT_FALSE(stream->IsOpen());
    }
  }
  EXPECT_EQ(ReadFile("outside"), "outside content");
  EXPECT_FALSE(fs::exists(PathOf("missing")));

  auto existing = MakeRef<QuorStream>();
  existing->SetFileMode(createExisting);
  // A leading slash counts from the root, not from the file system. The third argument is the name
  // to show, and FileName returns it in place of the path on disk.
  ASSERT_EQ(existing->OpenBeneath(root, "/inside", "/srv/inside"), kOk);
  EXPECT_EQ(existing->FileName(), "/srv/inside");
  EXPECT_EQ(existing->Size(), 6);
  {
    // The block ends the only reference to the stream, so the deletion has happened before the
    // check after it. The number is added to the shown name and to the real file alike.
    auto unique = MakeRef<QuorStream>();
    unique->SetFileMode(createUnique);
    ASSERT_EQ(unique->OpenBeneath(root, "inside", "/srv/inside"), kOk);
    EXPECT_EQ(unique->UniqueName(), "/srv/inside.1");
    EXPECT_TRUE(fs::exists(PathOf("root/inside.1")));
    unique->SetDeleteOnDestroy(true);
  }
  EXPECT_FALSE(fs::exists(PathOf("root/inside.1")));
  EXPECT_EQ(ReadFile("root/inside"), "inside");
}

}  // namespace
}  // namespace quor
