/*
 * Tests TSystem's path helpers: plain text functions for file names and file URLs, where the
 * executable and resources live, the home and preferences folders with migration of older
 * settings, the private temp folder and unique temp names, and recursive delete. Tests that change
 * process-wide state (the temp folder, the root folder, pid-based names, the working directory of
 * a chroot) run inside RunInChild so the state and any damage stay in the child; a child's return
 * code names the step that failed. TScopedApplicationPath and TScopedEnvironment make the
 * executable path and HOME look different for one scope. Folder paths are compared as UTF-8 text
 * ending in '/'.
 */
#include "core/Directory.h"
#include "core/ReadableException.h"
#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>

#include <cstdlib>

namespace
{
  // Product name as it appears in temp names and in the project folder of a development tree.
  const std::string kProduct = "Trelvane Plugin Server";

  std::string PathOf(const TDirectory& folder)
  {
    return Utf8Of(folder.Path());
  }

  // Pretends the executable lies elsewhere for one scope.
  class TScopedApplicationPath
  {
  public:
    // Each instance overrides the executable path that path lookups use until it goes out of
    // scope.
    explicit TScopedApplicationPath(const std::string& path)
    {
      TSystem::SetApplicationPathForTests(FromUtf8Text(path));
    }
    // An empty text clears the override, so scopes do not stack.
    ~TScopedApplicationPath() { TSystem::SetApplicationPathForTests(TString()); }
  };

  mode_t ModeOf(const std::string& path)
  {
    struct stat info;
    // Only permission bits of the entry itself (lstat does not follow a link); a missing path
    // gives 0, which fails any mode check.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  std::string OwnTempFolder()
  {
    // The pid makes the name differ in every child, so parallel children never share a temp
    // folder.
    return "/tmp/" + kProduct + "-" + std::to_string(::getpid());
  }
}

TEST(SystemPathTextTest, FileNames)
{
  struct TCase
  {
    const char* pPath;
    const char* pName;
    const char* pWithoutExtension;
  };
  // A trailing slash keeps the last part and its dot: "/a/v1.2/" gives "v1.2/" for both; only the
  // last dot is an extension, "a.b.c" losing ".c"; a leading dot is no extension, as in
  // ".profile"; backslashes separate too.
  const TCase cases[] = {
    {"/a/b.txt", "b.txt", "b"},
    {"/a/b/", "b/", "b/"},
    {"b", "b", "b"},
    {"/", "/", "/"},
    {"C:\\x\\a.b.c", "a.b.c", "a.b"},
    {"/home/.profile", ".profile", ".profile"},
    {"/a/v1.2/", "v1.2/", "v1.2/"},
  };
  for (const TCase& c : cases)
  {
    EXPECT_EQ(Utf8Of(TSystem::FileName(TString(c.pPath))), c.pName) << c.pPath;
    EXPECT_EQ(Utf8Of(TSystem::FileNameWithoutExtension(TString(c.pPath))),
      c.pWithoutExtension) << c.pPath;
  }
}

TEST(SystemPathTextTest, FileUrlToPathDecodesEscapesAsUtf8Bytes)
{
  struct TCase
  {
    const char* pUrl;
    const char* pPath;
  };
  // "file:" matches in any case and "localhost" is dropped; "%zz", "%2" and a trailing "%" stay
  // literal; escapes decode to bytes read as UTF-8, "%C3%BC" giving one character; "%2541" decodes
  // once to "%41"; "%00" is left encoded.
  const TCase cases[] = {
    {"file://localhost/tmp/a%20b", "/tmp/a b"},
    {"FILE:///x", "/x"},
    {"file:/y", "/y"},
    {"/tmp/%zz", "/tmp/%zz"},
    {"/tmp/a%2", "/tmp/a%2"},
    {"/tmp/100%", "/tmp/100%"},
    {"file:///M%C3%BCnchen", "/M\xC3\xBCnchen"},
    {"file:///%E6%97%A5%E6%9C%AC", "/\xE6\x97\xA5\xE6\x9C\xAC"},
    {"file:///caf\xC3\xA9%20x", "/caf\xC3\xA9 x"},
    {"file:///caf\xC3\xA9", "/caf\xC3\xA9"},
    {"/a%2541", "/a%41"},
    {"file:///etc/passwd%00.png", "/etc/passwd%00.png"},
  };
  for (const TCase& c : cases)
  {
    EXPECT_EQ(Utf8Of(TSystem::FileUrlToPath(FromUtf8Text(c.pUrl))), c.pPath) << c.pUrl;
  }
}

class SystemPathsTest : public TScratchFolderTest
{
};

TEST_F(SystemPathsTest, ApplicationPathIsTheRunningExecutable)
{
  char buffer[4096];
  // readlink writes no terminating zero, so one byte is kept free for it.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  ASSERT_GT(length, 0);
  buffer[length] = 0;
  EXPECT_EQ(Utf8Of(TSystem::ApplicationPath()), buffer);
  EXPECT_EQ(PathOf(TSystem::ApplicationDirectory()),
    PathOf(TDirectory::FromFilePath(FromUtf8Text(buffer))));
}

TEST_F(SystemPathsTest, InstallationKindDecidesTheResourceFolder)
{
  struct TCase
  {
    const char* pExecutable;
    int kind;
    const char* pResources;
  };
  // Kind 1 is below /usr, kind 2 below /usr/local, kind 3 anything else, whose resources sit in a
  // Resources folder beside the executable.
  const TCase cases[] = {
    {"/usr/bin/trelvane-server", 1, "/usr/share/trelvane-2.8.1/"},
    {"/usr/local/bin/trelvane-server", 2, "/usr/local/share/trelvane-2.8.1/"},
    {"/opt/trelvane/bin/trelvane-server", 3, "/opt/trelvane/bin/Resources/"},
  };
  for (const TCase& c : cases)
  {
    TScopedApplicationPath application(c.pExecutable);
    EXPECT_EQ(TSystem::InstallationKind(), c.kind) << c.pExecutable;
    EXPECT_FALSE(TSystem::IsRunningInDevEnvironment());
    EXPECT_EQ(PathOf(TSystem::ResourceDirectory()), c.pResources);
  }
}

TEST_F(SystemPathsTest, DevelopmentTreeIsRecognised)
{
  // A development tree is a root holding .svn and Projects/<product>, with the executable two
  // levels below it in build/bin.
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("root/.svn"))).Create(true));
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("root/Projects/" + kProduct))).Create(true));
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("root/build/bin"))).Create(true));
  {
    TScopedApplicationPath application(Path("root/build/bin/server"));
    EXPECT_TRUE(TSystem::IsRunningInDevEnvironment());
    EXPECT_EQ(PathOf(TSystem::ProjectsDirectory()), Path("root/Projects/"));
    EXPECT_EQ(PathOf(TSystem::ResourceDirectory()),
      Path("root/Projects/" + kProduct + "/Resources/"));
  }
  // Without the version-control folder it is a plain folder.
  ASSERT_EQ(::rmdir(Path("root/.svn").c_str()), 0);
  TScopedApplicationPath application(Path("root/build/bin/server"));
  // With .svn gone the same executable counts as kind 3 and uses its own Resources folder.
  EXPECT_EQ(TSystem::InstallationKind(), 3);
  EXPECT_EQ(PathOf(TSystem::ResourceDirectory()), Path("root/build/bin/Resources/"));
}

TEST_F(SystemPathsTest, HomeDirectoryFallsBackToThePasswordEntry)
{
  const struct passwd* pEntry = ::getpwuid(::getuid());
  ASSERT_NE(pEntry, nullptr);
  const std::string passwordHome = PathOf(TDirectory(FromUtf8Text(pEntry->pw_dir)));
  {
    TScopedEnvironment home("HOME", mFolder.c_str());
    EXPECT_EQ(PathOf(TSystem::HomeDirectory()), mFolder);
  }
  {
    // A HOME that is not an absolute path is ignored, like an unset one, and the password entry's
    // home is used instead.
    TScopedEnvironment home("HOME", "~/somewhere");
    EXPECT_EQ(PathOf(TSystem::HomeDirectory()), passwordHome);
  }
  {
    TScopedEnvironment home("HOME", nullptr);
    EXPECT_EQ(PathOf(TSystem::HomeDirectory()), passwordHome);
  }
}

TEST_F(SystemPathsTest, PreferencesDirectoryIsMadeUnderTheHomeFolder)
{
  TScopedEnvironment home("HOME", mFolder.c_str());
  // Makes the next PreferencesDirectory call run the migration and folder creation again.
  TSystem::ResetPreferencesMigrationForTests();
  const std::string expected = Path(".trelvane plugin server/V2.8.1/");
  EXPECT_EQ(PathOf(TSystem::PreferencesDirectory()), expected);
  // PreferencesDirectory creates the folder itself; the log folder is the same folder.
  EXPECT_TRUE(TDirectory(FromUtf8Text(expected)).Exists());
  EXPECT_EQ(PathOf(TSystem::LogDirectory()), expected);
}

TEST_F(SystemPathsTest, MigrationCopiesFromTheNewestOlderVersion)
{
  const std::string product = Path(".trelvane plugin server/");
  // V3.0.0 is newer than the running version and Vjunk is no version, so the newest older folder
  // is V2.7.5, whose Prefs.xml must win over V2.7.0 and V0.0.0.
  for (const char* pVersion : {"V2.7.0", "V2.7.5", "V3.0.0", "V0.0.0", "Vjunk"})
  {
    ASSERT_TRUE(TDirectory(FromUtf8Text(product + pVersion + "/sub")).Create(true));
    WriteWholeFile(product + pVersion + "/Prefs.xml", pVersion);
  }
  const std::string source = product + "V2.7.5/";
  WriteWholeFile(source + "Plugins.db", "db");
  WriteWholeFile(source + "Template Foo.txt", "template");
  WriteWholeFile(source + "notes.txt", "not copied");
  WriteWholeFile(source + "sub/inner", "inner");
  ASSERT_TRUE(TDirectory(FromUtf8Text(source + "CrashBackups1")).Create(true));
  ASSERT_EQ(::symlink("Plugins.db", (source + "link.db").c_str()), 0);

  TScopedEnvironment home("HOME", mFolder.c_str());
  TSystem::ResetPreferencesMigrationForTests();
  const std::string current = PathOf(TSystem::PreferencesDirectory());
  ASSERT_EQ(current, product + "V2.8.1/");
  EXPECT_EQ(ReadWholeFile(current + "Prefs.xml"), "V2.7.5");
  EXPECT_EQ(ReadWholeFile(current + "Plugins.db"), "db");
  EXPECT_EQ(ReadWholeFile(current + "Template Foo.txt"), "template");
  EXPECT_EQ(ReadWholeFile(current + "sub/inner"), "inner");
  // Only some entries are copied: notes.txt and the CrashBackups1 folder stay behind.
  EXPECT_FALSE(PathExists(current + "notes.txt"));
  EXPECT_FALSE(PathExists(current + "CrashBackups1"));
  // Links are copied as links.
  char target[64] = {0};
  EXPECT_GT(::readlink((current + "link.db").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "Plugins.db");

  // Once the current folder holds settings, nothing is copied again.
  WriteWholeFile(source + "Later.xml", "later");
  // The current folder already holds settings, so a second migration copies nothing, not even a
  // new file.
  TSystem::ResetPreferencesMigrationForTests();
  TSystem::PreferencesDirectory();
  EXPECT_FALSE(PathExists(current + "Later.xml"));
}

TEST_F(SystemPathsTest, TempDirectoryIsPrivateAndDeletedOnlyWhenMadeHere)
{
  EXPECT_EQ(RunInChild([]
  {
    const std::string folder = OwnTempFolder();
    // The first call creates the folder with mode 0700; a second call returns the same folder, and
    // DeleteTempDirectory removes it with its contents because this process made it.
    const TDirectory temp = TSystem::TempDirectory();
    if (PathOf(temp) != folder + "/") return 1;
    if (ModeOf(folder) != 0700) return 2;
    if (PathOf(TSystem::TempDirectory()) != folder + "/") return 3;
    WriteWholeFile(folder + "/file", "x");
    TSystem::DeleteTempDirectory();
    if (PathExists(folder)) return 4;
    return 0;
  }), 0);
}

TEST_F(SystemPathsTest, TempDirectoryAdoptsOnlyAPrivateFolderOfThisUser)
{
  const std::string scratch = mFolder;
  // An existing private folder is used but not deleted at shutdown.
  EXPECT_EQ(RunInChild([]
  {
    const std::string folder = OwnTempFolder();
    // A folder that already exists with mode 0700 is adopted but kept at shutdown, so the child
    // removes it itself.
    if (::mkdir(folder.c_str(), 0700) != 0) return 1;
    WriteWholeFile(folder + "/left", "x");
    if (PathOf(TSystem::TempDirectory()) != folder + "/") return 2;
    TSystem::DeleteTempDirectory();
    const bool kept = PathExists(folder + "/left");
    std::system(("rm -rf -- '" + folder + "'").c_str());
    return kept ? 0 : 3;
  }), 0);

  // A link, a folder open to others and a file in its place are refused.
  for (int variant = 0; variant < 3; ++variant)
  {
    EXPECT_EQ(RunInChild([variant, scratch]
    {
      const std::string folder = OwnTempFolder();
      int made = -1;
      // Variant 0 is a link to the scratch folder, 1 a folder open to others, 2 a plain file; each
      // must make TempDirectory throw with the folder's path in the message.
      if (variant == 0) made = ::symlink(scratch.c_str(), folder.c_str());
      if (variant == 1) made = ::mkdir(folder.c_str(), 0755);
      if (variant == 2)
      {
        WriteWholeFile(folder, "file");
        made = 0;
      }
      if (made != 0) return 1;
      int result = 2;
      try
      {
        TSystem::TempDirectory();
      }
      catch (const TReadableException& exception)
      {
        result = Utf8Of(exception.Message()).find(folder) != std::string::npos ? 0 : 3;
      }
      TSystem::DeleteTempDirectory();
      ::unlink(folder.c_str());
      ::rmdir(folder.c_str());
      return result;
    }), 0) << "variant " << variant;
    // The link in variant 0 pointed at the scratch folder, which must survive the refused adoption
    // and the delete call.
    EXPECT_TRUE(PathExists(scratch));
  }
}

TEST_F(SystemPathsTest, UniqueTempNamesCountUpPastTakenNames)
{
  const std::string scratch = mFolder;
  EXPECT_EQ(RunInChild([scratch]
  {
    const TDirectory base(FromUtf8Text(scratch));
    const TDirectory first = TSystem::CreateUniqueTempDirectory(base);
    // Names end in two counters; the second counts up per call in this fresh child: -0-0, then
    // -0-1.
    if (PathOf(first) != scratch + kProduct + "_TmpPath-0-0/") return 1;
    if (!first.Exists()) return 2;
    // A name taken by someone else is skipped.
    if (::mkdir((scratch + kProduct + "_TmpPath-0-2").c_str(), 0700) != 0) return 3;
    // This call takes -0-1, and since -0-2 already exists the next one skips to -0-3.
    TSystem::CreateUniqueTempDirectory(base);
    if (PathOf(TSystem::CreateUniqueTempDirectory(base)) !=
      scratch + kProduct + "_TmpPath-0-3/") return 4;

    // A dangling link still counts as taken, so the file name moves on to -0-1.
    if (::symlink("nowhere", (scratch + kProduct + "_TmpFile-0-0.tmp").c_str()) != 0)
      return 5;
    const TString file = TSystem::UniqueTempFileName(base, TString(".tmp"));
    if (Utf8Of(file) != scratch + kProduct + "_TmpFile-0-1.tmp") return 6;
    // UniqueTempFileName only picks a name; it creates no file.
    if (PathExists(Utf8Of(file))) return 7;
    return 0;
  }), 0);
}

TEST_F(SystemPathsTest, CreateUniqueTempDirectoryReportsFailure)
{
  WriteWholeFile(Path("plain-file"), "x");
  // The base lies below a plain file, so no folder can be made there and an exception is thrown.
  EXPECT_THROW(TSystem::CreateUniqueTempDirectory(
    TDirectory(FromUtf8Text(Path("plain-file/below")))), TReadableException);
}

TEST_F(SystemPathsTest, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("outside/keep"))).Create(true));
  WriteWholeFile(Path("outside/keep/file"), "keep");
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("victim/a/b"))).Create(true));
  WriteWholeFile(Path("victim/a/b/file"), "x");
  WriteWholeFile(Path("victim/top"), "x");
  ASSERT_EQ(::symlink(Path("outside/keep").c_str(), Path("victim/a/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/keep/file").c_str(), Path("victim/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("top-link").c_str()), 0);

  // A link in the folder's own place is refused, its target untouched.
  EXPECT_FALSE(TSystem::DeleteDirectoryRecursively(TDirectory(FromUtf8Text(Path("top-link")))));
  EXPECT_TRUE(PathExists(Path("outside/keep/file")));

  // Links inside the folder are removed as links; the folder and file they point to outside stay.
  EXPECT_TRUE(TSystem::DeleteDirectoryRecursively(TDirectory(FromUtf8Text(Path("victim")))));
  EXPECT_FALSE(PathExists(Path("victim")));
  EXPECT_EQ(ReadWholeFile(Path("outside/keep/file")), "keep");

  // The root, a volume like /mnt/usb/, an empty folder and a missing folder are all refused with
  // false.
  EXPECT_FALSE(TSystem::DeleteDirectoryRecursively(TDirectory(TString("/"))));
  EXPECT_FALSE(TSystem::DeleteDirectoryRecursively(TDirectory(TString("/mnt/usb/"))));
  EXPECT_FALSE(TSystem::DeleteDirectoryRecursively(TDirectory()));
  EXPECT_FALSE(TSystem::DeleteDirectoryRecursively(TDirectory(FromUtf8Text(Path("none")))));
}

// Forms that the normalisation keeps ("//", a leading "/./", a ".." with
// nothing above it) still name the root or a mounted volume to the system.
// Run in a child whose root is the scratch folder, so that a delete that gets
// through only reaches the scratch folder.
TEST_F(SystemPathsTest, RecursiveDeleteRefusesTheRootAndVolumesInEveryForm)
{
  // Each form, once the system resolves it, names the root or /mnt/usb.
  const char* const paths[] = {"//", "///", "/./", "/../", "/./../",
    "/../victim/..", "../../", "//mnt/usb/", "/./mnt/usb/", "/../mnt/usb/"};
  const std::string root = mFolder;
  for (const char* pPath : paths)
  {
    SCOPED_TRACE(pPath);
    // Rebuilt for every form, since a delete that got through would have removed them.
    ASSERT_TRUE(TDirectory(FromUtf8Text(Path("victim/sub"))).Create(true));
    ASSERT_TRUE(TDirectory(FromUtf8Text(Path("mnt/usb"))).Create(true));
    WriteWholeFile(Path("victim/sub/keep"), "keep");
    WriteWholeFile(Path("mnt/usb/keep"), "keep");
    const int code = RunInChild([&]
    {
      if (::chroot(root.c_str()) != 0)
      {
        // Without the right to chroot, a new user namespace grants it; 77 means neither worked and
        // the test is skipped.
        if (::unshare(CLONE_NEWUSER) != 0 || ::chroot(root.c_str()) != 0)
        {
          return 77;
        }
      }
      // Never go on unless the root really is the scratch folder now.
      if (::chdir("/victim/sub") != 0 || !PathExists("/victim/sub/keep"))
      {
        return 77;
      }
      // 1 if the delete claimed success, 2 if any kept file vanished anyway.
      if (TSystem::DeleteDirectoryRecursively(TDirectory(TString(pPath))))
      {
        return 1;
      }
      return PathExists("/victim/sub/keep") && PathExists("/mnt/usb/keep") ? 0 : 2;
    });
    if (code == 77)
    {
      GTEST_SKIP() << "a child cannot change its root folder here";
    }
    EXPECT_EQ(code, 0);
  }
  // A "." that the normalisation leaves inside a path changes nothing.
  ASSERT_TRUE(TDirectory(FromUtf8Text(Path("victim/sub/below"))).Create(true));
  const TDirectory dotted(FromUtf8Text(Path("victim/sub/././below")));
  ASSERT_NE(PathOf(dotted).find("/./"), std::string::npos);
  // A "/./" left inside a path still names the folder, so it is deleted normally.
  EXPECT_TRUE(TSystem::DeleteDirectoryRecursively(dotted));
  EXPECT_FALSE(PathExists(Path("victim/sub/below")));
}

TEST_F(SystemPathsTest, CurrentDirectoryAndWritableFiles)
{
  const TDirectory previous = TSystem::CurrentDirectory();
  TSystem::SetCurrentDirectory(TDirectory(FromUtf8Text(mFolder)));
  EXPECT_EQ(PathOf(TSystem::CurrentDirectory()), mFolder);
  // The working directory is process-wide, so it is put back before the test goes on.
  TSystem::SetCurrentDirectory(previous);
  EXPECT_EQ(PathOf(TSystem::CurrentDirectory()), PathOf(previous));

  WriteWholeFile(Path("readonly"), "x");
  ASSERT_EQ(::chmod(Path("readonly").c_str(), 0444), 0);
  EXPECT_TRUE(TSystem::MakeFileWritable(FromUtf8Text(Path("readonly"))));
  // Only the owner's write bit is added: 0444 becomes 0644; an already writable file still gives
  // true, a missing one false.
  EXPECT_EQ(ModeOf(Path("readonly")), 0644u);
  EXPECT_TRUE(TSystem::MakeFileWritable(FromUtf8Text(Path("readonly"))));
  EXPECT_FALSE(TSystem::MakeFileWritable(FromUtf8Text(Path("missing"))));
}
