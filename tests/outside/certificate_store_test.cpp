/*
 * Checks the certificate store against real files: it opens PEM bundles, PKCS#12 files and
 * directories, then looks certificates up by position, subject and thumbprint. The fixture's suite
 * setup runs the openssl program to fill one temporary directory. The tests share that directory
 * through dir_, and each builds its own store on top of it. Later setup steps read the files of
 * earlier ones, so their order matters. The same store is also driven through late-bound calls by
 * ProgID, and a last test without the fixture compares its member tables with the published
 * interface descriptions.
 */
#include "outside/transport/CertificateStore.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ErrorConstants.h"
#include "outside/transport/CertificateStoreDescriptor.h"
#include "outside/transport/TransportConstants.h"
#include "platform/ClassTable.h"
#include "platform/ErrorInfo.h"

extern char** environ;

namespace quor {
namespace {

namespace fs = std::filesystem;

// Runs the openssl program (never a shell); its standard output goes to outFile when given.
bool OpenSsl(std::vector<std::string> args, const std::string& outFile = "/dev/null") {
  // The program name becomes argv[0]. The vector is taken by value because argv needs writable
  // pointers, and nothing may be added to it once data() has been collected, since a reallocation
  // would leave those pointers dangling.
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // posix_spawnp finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's input is empty, so a command that reads standard input gets end of file at once
  // instead of waiting on the test's own terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncating means a second run into the same file leaves no tail of a longer earlier output.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: if the spawn failed, pid may still be -1, and waitpid(-1) would wait for
  // some unrelated child. A child ended by a signal fails WIFEXITED and so counts as a failure,
  // like a nonzero exit code.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Returns the bytes unchanged, and an empty string when the file cannot be opened.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the function returns and openssl or a store can read it straight away.
  std::ofstream(path, std::ios::binary) << text;
}

// A CA and a leaf signed by it, made by the openssl program once for all tests, in the
// forms a store reads.
class CertificateStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/quor-store-XXXXXX";
    dir_ = new fs::path(mkdtemp(tmpl));
    const fs::path& d = *dir_;
    // Arguments that create a fresh P-256 key along with a request or certificate. With -nodes the
    // key file is written without encryption, so later commands need no password to read it.
    auto ec = [](const fs::path& key) {
      return std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes", "-keyout", key.string()};
    };
    std::vector<std::string> ca = {"req", "-x509", "-days", "2", "-subj", "/CN=Store Test CA",
                                   "-out", (d / "ca.pem").string()};
    auto caKey = ec(d / "ca.key");
    ca.insert(ca.end(), caKey.begin(), caKey.end());
    // A failed ASSERT returns from the setup here, which keeps the later commands from running on
    // files that were never written.
    ASSERT_TRUE(OpenSsl(ca));
    std::vector<std::string> csr = {"req", "-subj", "/O=Quor Tests/CN=Store Server", "-out",
                                    (d / "leaf.csr").string()};
    auto leafKey = ec(d / "leaf.key");
    csr.insert(csr.end(), leafKey.begin(), leafKey.end());
    ASSERT_TRUE(OpenSsl(csr));
    // Signing turns the request into leaf.pem, with the CA as issuer. It needs ca.pem, ca.key and
    // leaf.csr from the steps above.
    ASSERT_TRUE(OpenSsl({"x509", "-req", "-days", "2", "-in", (d / "leaf.csr").string(), "-CA",
                         (d / "ca.pem").string(), "-CAkey", (d / "ca.key").string(),
                         "-CAcreateserial", "-out", (d / "leaf.pem").string()}));
    // The PKCS#12 file carries three things under one password: the leaf, its key and the CA. That
    // is why opening it is expected to give two items.
    ASSERT_TRUE(OpenSsl({"pkcs12", "-export", "-inkey", (d / "leaf.key").string(), "-in",
                         (d / "leaf.pem").string(), "-certfile", (d / "ca.pem").string(),
                         "-passout", "pass:s3cret", "-out", (d / "leaf.p12").string()}));
    ASSERT_TRUE(OpenSsl({"pkey", "-in", (d / "leaf.key").string(), "-aes256", "-passout",
                         "pass:s3cret", "-out", (d / "leaf-encrypted.key").string()}));
    // Keeps openssl's own fingerprint of each certificate in leaf.sha256 and ca.sha256, so the
    // thumbprint tests compare with a value the store did not compute itself.
    for (const char* name : {"leaf", "ca"}) {
      ASSERT_TRUE(OpenSsl({"x509", "-noout", "-fingerprint", "-sha256", "-in",
                           (d / (std::string(name) + ".pem")).string()},
                          (d / (std::string(name) + ".sha256")).string()));
    }
    // The bundle: key first, then the CA, then the leaf; order must not matter.
    WriteFile(d / "bundle.pem",
              ReadFile(d / "leaf.key") + ReadFile(d / "ca.pem") + ReadFile(d / "leaf.pem"));
    // Only the key part is encrypted here, so the certificate stays readable without the password.
    WriteFile(d / "encrypted.pem", ReadFile(d / "leaf.pem") + ReadFile(d / "leaf-encrypted.key"));
    // The directory: certificate and key in separate files, and files that are not read.
    fs::create_directory(d / "dir");
    // The letters in front of the names set the expected item order: a-leaf.pem comes before
    // b-ca.CRT although it is copied later. The upper-case extension checks that extensions are
    // matched without case.
    fs::copy_file(d / "ca.pem", d / "dir" / "b-ca.CRT");
    fs::copy_file(d / "leaf.pem", d / "dir" / "a-leaf.pem");
    fs::copy_file(d / "leaf.key", d / "dir" / "c-leaf-key.pem");
    // A valid certificate under an extension that is not read. If it were taken, the directory
    // would give three items instead of two.
    fs::copy_file(d / "ca.pem", d / "dir" / "notes.txt");
    // A directory whose name looks like a PEM file; opening the parent must still succeed.
    fs::create_directory(d / "dir" / "sub.pem");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }
  // openssl prints "sha256 Fingerprint=AB:CD:..."; the store takes it with the colons.
  static std::string Fingerprint(const std::string& name) {
    std::string line = ReadFile(*dir_ / (name + ".sha256"));
    // Without a '=', find gives npos, and npos + 1 wraps to 0, so the whole line would be kept.
    line = line.substr(line.find('=') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  // Static because the suite functions run without a test object. It is allocated in
  // SetUpTestSuite and released in TearDownTestSuite, so it is valid only between the two.
  static fs::path* dir_;
};
fs::path* CertificateStoreTest::dir_ = nullptr;

TEST_F(CertificateStoreTest, ReadsEachSourceAndAttachesKeysToTheirCertificates) {
  struct Case {
    const char* source;
    const char* password;
    std::vector<std::string> subjects;  // in item order
    std::vector<bool> withKey;
  };
  // Items follow the order of the source: the bundle's CA stands before its leaf, so it is item 1.
  // The key at the head of that file is no item of its own; it shows up only as HasPrivateKey on
  // the leaf.
  const Case cases[] = {
      {"bundle.pem", "", {"CN=Store Test CA", "CN=Store Server,O=Quor Tests"}, {false, true}},
      {"dir", "", {"CN=Store Server,O=Quor Tests", "CN=Store Test CA"}, {true, false}},
      {"leaf.p12", "s3cret", {"CN=Store Server,O=Quor Tests", "CN=Store Test CA"}, {true, false}},
      {"encrypted.pem", "s3cret", {"CN=Store Server,O=Quor Tests"}, {true}},
      // An encrypted key without its password is left out, not asked for.
      {"encrypted.pem", "", {"CN=Store Server,O=Quor Tests"}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " password \"" + c.password + "\"");
    CertificateStore store;
    ASSERT_EQ(store.Open(Path(c.source), c.password), kOk);
    EXPECT_EQ(store.Path(), Path(c.source));
    ASSERT_EQ(store.Count(), static_cast<int32_t>(c.subjects.size()));
    for (size_t i = 0; i < c.subjects.size(); ++i) {
      // Items are numbered from 1, so subjects[0] belongs to Item(1).
      Ref<Certificate> item = store.Item(static_cast<int32_t>(i + 1));
      ASSERT_TRUE(item);
      EXPECT_EQ(item->Subject(), c.subjects[i]);
      EXPECT_EQ(item->HasPrivateKey(), c.withKey[i]);
      // A certificate with its key is a usable server identity.
      if (c.withKey[i]) {
        EXPECT_NE(item->ServerContext(), nullptr);
      }
    }
    // Both ends just outside the range 1 to Count give an empty reference, not an error.
    EXPECT_FALSE(store.Item(0));
    EXPECT_FALSE(store.Item(store.Count() + 1));
  }
}

TEST_F(CertificateStoreTest, FindsBySubjectTextAndBySha256Thumbprint) {
  CertificateStore store;
  ASSERT_EQ(store.Open(Path("bundle.pem")), kOk);
  const std::string leaf = Fingerprint("leaf");
  const std::string ca = Fingerprint("ca");
  // 32 bytes as two hex digits each make 64 characters, and 31 colons between them make 95.
  ASSERT_EQ(leaf.size(), 95u);  // 32 pairs and 31 colons

  std::string lowerBare;
  for (char ch : leaf) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    if (ch != ':') lowerBare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  struct Case {
    std::string thumbprint;
    const char* subject;  // nullptr: none found
  };
  // Both spellings of one digest must match: upper case with colons and the bare 64 lower-case
  // digits. The near misses have 62 and 66 digits, a well-formed digest that belongs to no
  // certificate, and 64 characters of which the last is no hex digit.
  const Case byThumbprint[] = {
      {leaf, "CN=Store Server,O=Quor Tests"},
      {lowerBare, "CN=Store Server,O=Quor Tests"},
      {ca, "CN=Store Test CA"},
      {lowerBare.substr(0, 62), nullptr},  // too short
      {lowerBare + "00", nullptr},         // too long
      {std::string(64, '0'), nullptr},
      {std::string(63, '0') + "g", nullptr},
  };
  for (const Case& c : byThumbprint) {
    SCOPED_TRACE(c.thumbprint);
    Ref<Certificate> found = store.FindByThumbprint(c.thumbprint);
    if (!c.subject) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Subject(), c.subject);
  }
  // The text may stand anywhere in the subject and in either case. An empty text would be part of
  // every subject, so the last row pins down that it finds nothing.
  const std::pair<const char*, const char*> bySubject[] = {
      {"store server", "CN=Store Server,O=Quor Tests"},
      {"O=QUOR", "CN=Store Server,O=Quor Tests"},
      {"Test CA", "CN=Store Test CA"},
      {"CN=Store", "CN=Store Test CA"},  // the first in item order
      {"nobody", nullptr},
      {"", nullptr},
  };
  for (const auto& [text, subject] : bySubject) {
    SCOPED_TRACE(text);
    Ref<Certificate> found = store.FindBySubject(text);
    if (!subject) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Subject(), subject);
  }
}

TEST_F(CertificateStoreTest, RefusesWhatItCannotReadAndIsEmptyAfterwards) {
  // These sources are made here because only this test needs them. The name missing.pem in the
  // list below is deliberately never created.
  WriteFile(*dir_ / "empty.pem", "");
  WriteFile(*dir_ / "garbage.bin", std::string(1000, 'x'));
  WriteFile(*dir_ / "key-only.pem", ReadFile(*dir_ / "leaf.key"));
  fs::create_directory(*dir_ / "nothing");
  // Larger than the bound, though every byte is a valid certificate bundle.
  {
    std::ofstream big(*dir_ / "big.pem", std::ios::binary);
    const std::string one = ReadFile(*dir_ / "ca.pem");
    // size is what has been written so far. The loop goes on while that is still within the bound,
    // so the file ends up past it by at most one copy of the certificate.
    for (uint64_t size = 0; size <= CertificateStore::kMaxFileBytes; size += one.size()) big << one;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"missing.pem", ""},    {"empty.pem", ""},   {"garbage.bin", ""}, {"key-only.pem", ""},
      {"leaf.p12", "wrong"}, {"leaf.p12", ""},    {"nothing", ""},     {"big.pem", ""},
  };
  for (const auto& [source, password] : cases) {
    SCOPED_TRACE(source);
    CertificateStore store;
    // A successful Open comes first, so an empty Count and Path afterwards prove that the failed
    // Open dropped the earlier content.
    ASSERT_EQ(store.Open(Path("bundle.pem")), kOk);
    // Clears what an earlier round may have left, so the error information checked below must come
    // from this Open.
    ClearErrorInfo();
    EXPECT_EQ(store.Open(Path(source), password), ErrorResult(ptNoCertificate));
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Path(), "");
    std::optional<ErrorInfo> info = TakeErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, kCertificateStoreProgId);
    // The message has to name the source that failed, so a host can tell which path was meant.
    EXPECT_NE(info->description.find(source), std::string::npos) << info->description;
  }
  // Removed at once because of its size; the smaller files stay until the suite is torn down.
  fs::remove(*dir_ / "big.pem");
}

TEST_F(CertificateStoreTest, HostsDriveItThroughItsProgIdAndMembers) {
  // Registration comes before the lookup, so that the ProgID is known to the class table.
  RegisterTransportClasses();
  Ref<DispatchObject> store;
  ASSERT_EQ(ClassTable::CreateByProgId(kCertificateStoreProgId, &store), kOk);
  ASSERT_EQ(store->CallByName("Open", {Variant(Path("leaf.p12")), Variant("s3cret")}), kOk);
  Variant certificates;
  ASSERT_EQ(store->GetByName("Certificates", &certificates), kOk);
  Ref<DispatchObject> list = certificates.Object();
  ASSERT_TRUE(list);
  Variant count;
  ASSERT_EQ(list->GetByName("Count", &count), kOk);
  EXPECT_EQ(count.ToInt32(), 2);
  Variant found;
  ASSERT_EQ(list->CallByName("FindByThumbprint", {Variant(Fingerprint("ca"))}, &found), kOk);
  Variant subject;
  ASSERT_EQ(found.Object()->GetByName("Subject", &subject), kOk);
  EXPECT_EQ(subject.ToText(), "CN=Store Test CA");
  // Through the dispatch interface a miss is an error result, while the C++ FindBySubject returns
  // an empty reference.
  EXPECT_EQ(list->CallByName("FindBySubject", {Variant("nobody")}, &found),
            ErrorResult(ptNotFound));
  Variant item;
  // The list holds two certificates, so 3 is the first index past its end.
  std::vector<Variant> badIndex = {Variant(3)};
  EXPECT_EQ(list->Invoke(kDispIdValue, InvokeKind::PropertyGet, badIndex, &item), kBadIndex);
  // The collection handed out keeps its certificates after the store is closed.
  ASSERT_EQ(store->CallByName("Close"), kOk);
  ASSERT_EQ(list->GetByName("Count", &count), kOk);
  EXPECT_EQ(count.ToInt32(), 2);
  // The store itself is empty after Close although the list taken from it still counts 2.
  ASSERT_EQ(store->GetByName("Count", &count), kOk);
  EXPECT_EQ(count.ToInt32(), 0);
}

// Opens the member table of a class to the test.
template <class T>
struct Exposed : T {
  using T::T;
  using T::Members;
};

// The type description and the member tables name the same members with the same DISPIDs.
TEST(CertificateStoreDescriptor, MatchesTheMemberTables) {
  auto store = MakeRef<Exposed<CertificateStore>>();
  // An empty list is enough, because only its member table is examined and none of its items.
  auto list = MakeRef<Exposed<Certificates>>(std::vector<Ref<Certificate>>{});
  const std::pair<const InterfaceDescriptor*, const MemberTable*> interfaces[] = {
      {&kICertificateStoreInterface, store->Members()},
      {&kICertificatesInterface, list->Members()},
  };
  for (const auto& [described, table] : interfaces) {
    SCOPED_TRACE(described->name);
    // With equal sizes, finding each described name in the table below also shows that the table
    // has no extra member, as long as the described names are distinct.
    ASSERT_EQ(table->members().size(), described->members.size());
    for (const MemberDescriptor& member : described->members) {
      const Member* implemented = table->ByName(member.name);
      ASSERT_TRUE(implemented) << member.name;
      EXPECT_EQ(implemented->id, member.id) << member.name;
      // A method and a write-only property have no getter; other kinds of member must have one.
      const bool readable = member.kind != MemberKind::Method && member.kind != MemberKind::PropertyPut;
      EXPECT_EQ(static_cast<bool>(implemented->get), readable) << member.name;
      // Methods go through call, and so does a property that takes parameters, because a getter
      // alone has no way to receive them. A plain property must leave call unset.
      EXPECT_EQ(static_cast<bool>(implemented->call),
                member.kind == MemberKind::Method || !member.params.empty())
          << member.name;
    }
  }
  EXPECT_EQ(kCertificateStoreClass.classId, kCertificateStoreClassId);
  EXPECT_EQ(kCertificateStoreClass.progId, kCertificateStoreProgId);
  EXPECT_EQ(kICertificateStoreInterface.iid, kICertificateStoreIid);
  EXPECT_EQ(kICertificatesInterface.iid, kICertificatesIid);
}

}  // namespace
}  // namespace quor
