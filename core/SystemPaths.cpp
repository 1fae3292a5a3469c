/*
 * Provides path text helpers and the process's well-known folders, such as application, resources,
 * home, preferences and a per-process temporary folder. It also makes unique temporary names,
 * deletes folders recursively without following links, and passes file dialogs to hooks. Derived
 * values are computed on first use and cached in statics guarded by one recursive mutex. That
 * mutex lets ResourceDirectory and ComputeInstallationKind call back into ApplicationPath and
 * InstallationKind while holding it. The first PreferencesDirectory call copies settings from the
 * newest older version folder, and the temporary folder is deleted only by the process that made
 * it.
 */
#include "core/System.h"

#include "core/Directory.h"
#include "core/File.h"
#include "core/Log.h"
#include "core/ProductIdentity.h"
#include "core/ReadableException.h"
#include "core/SystemStringUnits.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>

using namespace SystemStringUnits;

namespace
{
  // Guards every process-wide cache and counter of this file: the first
  // computation of each cache and the advance of each counter is one step.
  std::recursive_mutex& PathsMutex()
  {
    // Recursive because the cached getters call each other while locked; never deleted, so it
    // outlives other statics.
    static std::recursive_mutex* spMutex = new std::recursive_mutex;
    return *spMutex;
  }

  // Kept as UTF-8 text until the process exits; empty while unknown.
  std::string sApplicationPath;
  // -1 until computed, then the value ComputeInstallationKind returned, 0 to 3.
  int sInstallationKind = -1;
  std::string sResourceDirectory;
  bool sPreferencesMigrated = false;

  // The temporary folder, once established, and whether this process made
  // it (only then may shutdown delete it).
  std::string sTempDirectory;
  pid_t sTempDirectoryPid = 0;
  bool sTempDirectoryCreatedHere = false;

  // A 64-bit sequence in two halves: when mLow wraps from its maximum to 0, mHigh is increased.
  struct TCounter
  {
    uint32_t mLow = 0;
    uint32_t mHigh = 0;

    void Advance()
    {
      if (++mLow == 0)
      {
        ++mHigh;
      }
    }
  };
  TCounter sFolderCounter;
  TCounter sFileCounter;

  TSystem::TBrowseForFilenameToReadHook spBrowseToReadHook = nullptr;
  TSystem::TBrowseForFilenameToWriteHook spBrowseToWriteHook = nullptr;
  TSystem::TBrowseForMultipleFilenamesToReadHook spBrowseMultipleHook = nullptr;
  TSystem::TBrowseForDirectoryHook spBrowseDirectoryHook = nullptr;

  bool PathExists(const std::string& path)
  {
    struct stat info;
    // lstat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
  }

  std::string WithoutTrailingSlash(std::string path)
  {
    // Stops at one character so the root / is kept; /tmp/x// becomes /tmp/x.
    while (path.size() > 1 && path.back() == '/')
    {
      path.pop_back();
    }
    return path;
  }

  TString VersionNumbersText()
  {
    return ToString(ProductVersionMajor()) + TString(".") +
      ToString(ProductVersionMinor()) + TString(".") +
      ToString(ProductVersionRevision());
  }

  TString VersionText()
  {
    return TString("V") + VersionNumbersText();
  }

  void LogSystemLine(const char* format, const char* argument)
  {
    TLog::Instance()->Printf("System", format, argument);
  }

  std::string ApplicationPathFromMaps()
  {
    // Only the first line of the map is read, expected to be the executable's own mapping. It must
    // be marked r-xp and contain a path, and everything from its first '/' onward is returned.
    FILE* pMaps = std::fopen("/proc/self/maps", "r");
    if (!pMaps)
    {
      throw TReadableException(ExpandPlaceholders(TString(
        "Failed to resolve the application path (Read of /proc/self/maps failed)!")));
    }
    char line[4224];
    const bool gotLine = std::fgets(line, sizeof(line), pMaps) != nullptr;
    std::fclose(pMaps);
    if (!gotLine)
    {
      throw TReadableException(ExpandPlaceholders(TString(
        "Failed to resolve the application path (Read of /proc/self/maps fgets failed)!")));
    }
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
    {
      text.pop_back();
    }
    if (text.empty())
    {
      throw TReadableException(ExpandPlaceholders(TString(
        "Failed to resolve the application path (Read of /proc/self/maps is empty)!")));
    }
    const size_t slash = text.find('/');
    if (text.find(" r-xp ") == std::string::npos || slash == std::string::npos)
    {
      throw TReadableException(ExpandPlaceholders(TString(
        "Failed to resolve the application path (Read of /proc/self/maps is invalid)!")));
    }
    return text.substr(slash);
  }

  std::string ResolveApplicationPath()
  {
    std::string path;
    char buffer[4094];
    // readlink does not add a terminator, so one byte is kept free for it; the stat check rejects
    // a link whose target cannot be reached.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    struct stat info;
    if (length > 0)
    {
      buffer[length] = 0;
      if (::stat(buffer, &info) == 0)
      {
        path = buffer;
      }
    }
    if (path.empty())
    {
      path = ApplicationPathFromMaps();
    }
    // Live and union file systems show the executable under their layer.
    if (path.compare(0, 4, "/cow") == 0)
    {
      path.erase(0, 4);
    }
    else if (path.compare(0, 5, "/rofs") == 0)
    {
      path.erase(0, 5);
    }
    return path;
  }

  int ComputeInstallationKind()
  {
    const TDirectory application = TSystem::ApplicationDirectory();
    TDirectory upThree, upTwo;
    // The depth checks keep MoveUp from climbing above the root for shallow application folders.
    if (application.Depth() >= 3)
    {
      upThree = application;
      upThree.MoveUp().MoveUp().MoveUp();
    }
    if (application.Depth() >= 2)
    {
      upTwo = application;
      upTwo.MoveUp().MoveUp();
    }
    const auto hasSvn = [](const TDirectory& base)
    {
      if (base.IsEmpty() || !base.Exists())
      {
        return false;
      }
      TDirectory svn(base);
      return svn.Append(TString(".svn")).Exists();
    };
    TDirectory projects(application);
    projects.MoveUp().MoveUp();
    projects.Append(TString("Projects")).Append(ProductString());
    // Development means a .svn folder two or three levels above the application folder plus a
    // Projects/<product> folder two levels up.
    if ((hasSvn(upThree) || hasSvn(upTwo)) && projects.Exists())
    {
      LogSystemLine("%s", "Running in dev environment...");
      return 0;
    }
    // Compared with the trailing slash that TDirectory paths carry.
    if (application.Path() == "/usr/bin/")
    {
      LogSystemLine("%s", "Running from '/usr/bin/'...");
      return 1;
    }
    if (application.Path() == "/usr/local/bin/")
    {
      LogSystemLine("%s", "Running from '/usr/local/bin'...");
      return 2;
    }
    LogSystemLine("Running from directory '%s'...",
      Locale(application.Path()).c_str());
    return 3;
  }

  // The version folders beside the current one: the greatest version below
  // the current one (and above 0.0.0), or the empty folder.
  TDirectory OlderPreferencesDirectory(const TDirectory& current)
  {
    TDirectory product(current);
    product.MoveUp();
    const TString currentName = VersionText();
    const int currentVersion[3] = {ProductVersionMajor(), ProductVersionMinor(),
      ProductVersionRevision()};
    int best[3] = {0, 0, 0};
    TString bestName;
    const auto less = [](const int* a, const int* b)
    {
      for (int i = 0; i < 3; ++i)
      {
        if (a[i] != b[i])
        {
          return a[i] < b[i];
        }
      }
      return false;
    };
    const TList<TString> names = product.DirectoryNames(TString("*"));
    for (int n = 0; n < names.Size(); ++n)
    {
      if (names[n] == currentName)
      {
        continue;
      }
      TString numbers(names[n]);
      numbers.RemoveFirst(TString("V"));
      const TList<TString> parts = numbers.Split(TString("."));
      int version[3] = {0, 0, 0};
      // Missing parts stay 0, so V2 reads as 2.0.0.
      for (int p = 0; p < 3 && p < parts.Size(); ++p)
      {
        version[p] = parts[p].ToInt(TString("%d"));
      }
      const int zero[3] = {0, 0, 0};
      // A name is taken only if it is below the current version, above 0.0.0 and above the best so
      // far. With current V2.1.0 and folders V1.9.4, V2.0.7 and V3.0.0, V2.0.7 wins.
      if (less(version, currentVersion) && less(zero, version) &&
        less(best, version))
      {
        best[0] = version[0];
        best[1] = version[1];
        best[2] = version[2];
        bestName = names[n];
      }
    }
    if (bestName.IsEmpty())
    {
      return TDirectory();
    }
    return TDirectory(product.Path() + bestName);
  }

  void MigratePreferences()
  {
    const TDirectory current = TSystem::PreferencesDirectory();
    TList<TString> settings;
    settings.Append(TString("*.xml"));
    settings.Append(TString("*.db"));
    // Migration happens only into a folder that holds no settings yet, so existing settings are
    // never overwritten.
    if (current.FileNames(settings).Size() > 0)
    {
      return;
    }
    const TDirectory older = OlderPreferencesDirectory(current);
    if (older.IsEmpty())
    {
      return;
    }
    TList<TString> entries;
    const TList<TString> folders = older.DirectoryNames(TString("*"));
    for (int i = 0; i < folders.Size(); ++i)
    {
      // Crash backup folders stay behind; every other subfolder is copied.
      if (!folders[i].StartsWith(TString("CrashBackups")))
      {
        entries.Append(folders[i]);
      }
    }
    const TList<TString> files = older.FileNames(TList<TString>(TString("*.*")));
    for (int i = 0; i < files.Size(); ++i)
    {
      // Of the files, only settings files and names starting with Template are taken.
      if (TDirectory::MatchesWildcards(files[i], settings) ||
        files[i].StartsWith(TString("Template")))
      {
        entries.Append(files[i]);
      }
    }
    for (int i = 0; i < entries.Size(); ++i)
    {
      // Copied with links preserved, which always goes through cp.
      TSystem::CopyFileOrDirectory(older.Path() + entries[i],
        current.Path() + entries[i], true);
    }
  }

  // Deletes every entry below the open folder without following any link:
  // entries are examined with lstat semantics and sub-folders are opened
  // relative to their parent with O_NOFOLLOW.
  bool DeleteFolderContents(int folderFd)
  {
    // fdopendir takes over the descriptor it is given and closedir closes it. A duplicate is used
    // so that folderFd stays with the caller for fstatat and unlinkat.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
    {
      return false;
    }
    DIR* pDir = ::fdopendir(listFd);
    if (!pDir)
    {
      ::close(listFd);
      return false;
    }
    bool ok = true;
    while (ok)
    {
      errno = 0;
      const struct dirent* pEntry = ::readdir(pDir);
      if (!pEntry)
      {
        break;
      }
      const char* pName = pEntry->d_name;
      if (std::strcmp(pName, ".") == 0 || std::strcmp(pName, "..") == 0)
      {
        continue;
      }
      struct stat info;
      // Any failure stops the walk at once and leaves the remaining entries in place.
      if (::fstatat(folderFd, pName, &info, AT_SYMLINK_NOFOLLOW) != 0)
      {
        ok = false;
        break;
      }
      if (S_ISDIR(info.st_mode))
      {
        // O_NOFOLLOW makes the open fail if the entry was replaced by a link after fstatat.
        const int childFd = ::openat(folderFd, pName,
          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0)
        {
          ok = false;
          break;
        }
        // Recursion depth equals folder nesting, and each level holds two descriptors.
        ok = DeleteFolderContents(childFd);
        ::close(childFd);
        if (ok)
        {
          ok = ::unlinkat(folderFd, pName, AT_REMOVEDIR) == 0;
        }
      }
      else
      {
        ok = ::unlinkat(folderFd, pName, 0) == 0;
      }
    }
    ::closedir(pDir);
    return ok;
  }

  // The refusals of the recursive delete (the root, a volume below /mnt/)
  // judge the folder as the system will read the path: "//" and "/./" are
  // the root there, so empty and "." components do not count, and a ".."
  // that the normalisation kept because it could not resolve it ("/../",
  // "../../") may lead to the root as well: such a path is refused.
  bool MayDeleteFolderPath(const std::string& path)
  {
    const bool absolute = !path.empty() && path[0] == '/';
    std::string first;
    int components = 0;
    size_t start = 0;
    while (start < path.size())
    {
      size_t end = path.find('/', start);
      if (end == std::string::npos)
      {
        end = path.size();
      }
      const std::string component = path.substr(start, end - start);
      start = end + 1;
      if (component.empty() || component == ".")
      {
        continue;
      }
      if (component == "..")
      {
        return false;
      }
      if (components++ == 0)
      {
        first = component;
      }
    }
    // Counted as TDirectory::Depth counts: "/a/" and "a/b/" are of depth 1.
    const int depth = absolute ? components : components - 1;
    // Examples: / and // have depth 0 and are refused. /mnt/usb/ has depth 2 under mnt and is
    // refused, while /mnt/usb/data/ at depth 3 is allowed. A relative a/ has depth 0.
    if (depth <= 0)
    {
      return false;
    }
    return !(absolute && first == "mnt" && depth < 3);
  }

  // The temporary folder may be adopted only when nobody else can have
  // prepared it: a real folder, ours, closed to everybody else.
  bool IsPrivateFolder(const std::string& path)
  {
    struct stat info;
    // The mode must be exactly 0700, so set-id and sticky bits also disqualify the folder.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
  }
}

// ---- path texts ----

char TSystem::PathSeparator()
{
  return '/';
}

char TSystem::ForeignPathSeparator()
{
  return '\\';
}

TString TSystem::PathSeparatorString()
{
  return TString("/");
}

TString TSystem::ForeignPathSeparatorString()
{
  return TString("\\");
}

TString TSystem::FileName(const TString& path)
{
  const std::u16string units = Units(path);
  // With fewer than two units the text is returned unchanged.
  if (units.size() < 2)
  {
    return path;
  }
  // The search skips the last unit so a trailing separator stays with the name: a/b/ gives b/, and
  // a\b.txt gives b.txt.
  const size_t separator = units.find_last_of(u"/\\", units.size() - 2);
  if (separator == std::u16string::npos)
  {
    return path;
  }
  return FromUnits(units.substr(separator + 1));
}

TString TSystem::FileNameWithoutExtension(const TString& path)
{
  const std::u16string name = Units(FileName(path));
  // A name ending in a separator is a folder and keeps its whole text.
  if (!name.empty() && (name.back() == u'/' || name.back() == u'\\'))
  {
    return FromUnits(name);
  }
  const size_t dot = name.rfind(u'.');
  // A leading dot is not an extension: .profile stays whole, while x.tar.gz becomes x.tar.
  if (dot == std::u16string::npos || dot == 0)
  {
    return FromUnits(name);
  }
  return FromUnits(name.substr(0, dot));
}

TString TSystem::FileUrlToPath(const TString& text)
{
  TString path(text);
  static const char* const skPrefixes[] = {"file://localhost", "file://", "file:"};
  for (const char* pPrefix : skPrefixes)
  {
    const TString prefix(pPrefix);
    if (path.StartsWithIgnoreCase(prefix))
    {
      path = path.SubString(prefix.Length());
      break;
    }
  }

  // Escapes stand for bytes of the UTF-8 form, so they are decoded as bytes
  // and the result is read back as UTF-8 (%C3%BC is one character).
  const std::string bytes = Utf8(path);
  std::string decoded;
  decoded.reserve(bytes.size());
  bool anyDecoded = false;
  for (size_t i = 0; i < bytes.size(); ++i)
  {
    // Needs two hex digits after '%', so a trailing %2 is copied as written; %20 becomes a space.
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
      std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
      std::isxdigit(static_cast<unsigned char>(bytes[i + 2])))
    {
      const char hex[3] = {bytes[i + 1], bytes[i + 2], 0};
      const unsigned long value = std::strtoul(hex, nullptr, 16);
      if (value == 0)
      {
        // A zero byte would end the path early ("a%00.png" naming "a"):
        // it stays as written.
        decoded.append(bytes, i, 3);
      }
      else
      {
        decoded.push_back(static_cast<char>(value));
        anyDecoded = true;
      }
      i += 2;
    }
    else
    {
      decoded.push_back(bytes[i]);
    }
  }
  // When nothing was decoded the text is returned without a UTF-8 round trip.
  return anyDecoded ? FromUtf8(decoded) : path;
}

// ---- well-known folders ----

TString TSystem::ApplicationPath()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  if (sApplicationPath.empty())
  {
    // An exception from the maps fallback leaves the cache empty, so the next call tries again;
    // the lock guard releases on the way out.
    sApplicationPath = ResolveApplicationPath();
  }
  return FromUtf8(sApplicationPath);
}

void TSystem::SetApplicationPathForTests(const TString& path)
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  sApplicationPath = Utf8(path);
  // The installation kind and the resource folder derive from the path, so they are recomputed on
  // next use.
  sInstallationKind = -1;
  sResourceDirectory.clear();
}

TDirectory TSystem::ApplicationDirectory()
{
  return TDirectory::FromFilePath(ApplicationPath());
}

TDirectory TSystem::ProjectsDirectory()
{
  TDirectory projects = ApplicationDirectory();
  // Two levels above the application folder, where the development layout expects Projects.
  projects.MoveUp().MoveUp();
  return projects.Append(TString("Projects"));
}

int TSystem::InstallationKind()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  if (sInstallationKind < 0)
  {
    sInstallationKind = ComputeInstallationKind();
  }
  return sInstallationKind;
}

bool TSystem::IsRunningInDevEnvironment()
{
  return InstallationKind() == 0;
}

TDirectory TSystem::ResourceDirectory()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  if (sResourceDirectory.empty())
  {
    TDirectory resources;
    // For example, kind 3 with the application in /opt/app/ gives /opt/app/Resources.
    switch (InstallationKind())
    {
      case 1:
        resources.SetPath(TString("/usr/share/trelvane-") + VersionNumbersText());
        break;
      case 2:
        resources.SetPath(TString("/usr/local/share/trelvane-") +
          VersionNumbersText());
        break;
      case 0:
        resources = ApplicationDirectory();
        resources.MoveUp().MoveUp();
        resources.Append(TString("Projects")).Append(ProductString())
          .Append(TString("Resources"));
        break;
      default:
        resources = ApplicationDirectory();
        resources.Append(TString("Resources"));
        break;
    }
    sResourceDirectory = Utf8(resources.Path());
  }
  return TDirectory(FromUtf8(sResourceDirectory));
}

TDirectory TSystem::HomeDirectory()
{
  const char* pHome = std::getenv("HOME");
  // Values starting with '~' are unexpanded and skipped. The fallbacks, in order, are the password
  // entry, /home/<login>, "~" resolved as a path, then the application folder.
  if (pHome && pHome[0] != 0 && pHome[0] != '~')
  {
    return TDirectory(FromUtf8(pHome));
  }
  const struct passwd* pEntry = ::getpwuid(::getuid());
  if (pEntry && pEntry->pw_dir && pEntry->pw_dir[0] != 0 &&
    pEntry->pw_dir[0] != '~')
  {
    return TDirectory(FromUtf8(pEntry->pw_dir));
  }
  const char* pLogin = ::getlogin();
  if (pLogin && pLogin[0] != 0)
  {
    return TDirectory(TString("/home/") + FromUtf8(pLogin));
  }
  char resolved[4096];
  if (::realpath("~", resolved))
  {
    return TDirectory(FromUtf8(resolved));
  }
  return ApplicationDirectory();
}

TDirectory TSystem::PreferencesDirectory()
{
  bool migrate = false;
  {
    std::lock_guard<std::recursive_mutex> lock(PathsMutex());
    if (!sPreferencesMigrated)
    {
      // The flag is set before migrating, and migration runs outside the lock. MigratePreferences
      // calls PreferencesDirectory again, and that nested call sees the flag and does not recurse.
      sPreferencesMigrated = true;
      migrate = true;
    }
  }
  if (migrate)
  {
    MigratePreferences();
  }

  TDirectory preferences = HomeDirectory();
  TString productFolder = ProductString();
  productFolder.MakeLower();
  // The result is <home>/.<product in lower case>/V<major>.<minor>.<revision>, with each level
  // created when missing.
  preferences.Append(TString(".") + productFolder);
  if (!preferences.Exists())
  {
    preferences.Create(true);
  }
  preferences.Append(VersionText());
  if (!preferences.Exists())
  {
    preferences.Create(true);
  }
  return preferences;
}

TDirectory TSystem::LogDirectory()
{
  // The same folder, so a first call here also triggers migration.
  return PreferencesDirectory();
}

void TSystem::ResetPreferencesMigrationForTests()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  sPreferencesMigrated = false;
}

TDirectory TSystem::TempDirectory()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  // The pid check keeps a forked child from reusing its parent's folder; the child sets up its
  // own.
  if (!sTempDirectory.empty() && sTempDirectoryPid == ::getpid())
  {
    return TDirectory(FromUtf8(sTempDirectory));
  }

  const pid_t pid = ::getpid();
  const std::string folder = std::string("/tmp/") + Utf8(ProductString()) +
    "-" + std::to_string(pid);
  // The name /tmp/<product>-<pid> can be known in advance. An existing entry is adopted only if it
  // is a private folder of this user; anything else throws.
  if (::mkdir(folder.c_str(), 0700) == 0)
  {
    // Exactly 0700, whatever the umask did to it.
    ::chmod(folder.c_str(), 0700);
    sTempDirectoryCreatedHere = true;
  }
  else if (errno == EEXIST && IsPrivateFolder(folder))
  {
    sTempDirectoryCreatedHere = false;
  }
  else
  {
    throw TReadableException(TString::Format(ExpandPlaceholders(TString(
      "Failed to create the temporary folder '%s': the name is taken by "
      "something that is not a private folder of this user, or the folder "
      "cannot be made.")), FromUtf8(folder)));
  }
  // Checked again after creation or adoption, so the folder is private at the moment it is cached.
  if (!IsPrivateFolder(folder))
  {
    throw TReadableException(TString::Format(ExpandPlaceholders(TString(
      "Failed to create the temporary folder '%s'.")), FromUtf8(folder)));
  }
  sTempDirectory = folder + "/";
  sTempDirectoryPid = pid;
  return TDirectory(FromUtf8(sTempDirectory));
}

void TSystem::DeleteTempDirectory()
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  // Only a folder this process created is removed. The cached state is cleared in every case, so
  // the next TempDirectory call starts over.
  if (!sTempDirectory.empty() && sTempDirectoryCreatedHere &&
    sTempDirectoryPid == ::getpid())
  {
    DeleteDirectoryRecursively(TDirectory(FromUtf8(sTempDirectory)));
  }
  sTempDirectory.clear();
  sTempDirectoryPid = 0;
  sTempDirectoryCreatedHere = false;
}

TDirectory TSystem::CreateUniqueTempDirectory(const TDirectory& base)
{
  if (base.IsEmpty() || !base.Create(true))
  {
    throw TReadableException(TString::Format(ExpandPlaceholders(TString(
      "Failed to create the folder '%s'.")), base.Path()));
  }
  // Each pass takes the next counter value under the lock, so threads never get the same name. The
  // loop ends on success or on an error other than EEXIST.
  for (;;)
  {
    TString name;
    {
      std::lock_guard<std::recursive_mutex> lock(PathsMutex());
      name = ProductString() + TString("_TmpPath-") +
        ToString(static_cast<int>(sFolderCounter.mHigh)) + TString("-") +
        ToString(static_cast<int>(sFolderCounter.mLow));
      sFolderCounter.Advance();
    }
    const TString path = base.Path() + name;
    const std::string bytes = Utf8(path);
    if (PathExists(bytes))
    {
      continue;
    }
    // mkdir is the atomic claim of the name: when another process took it
    // in the meantime the next name is tried.
    if (::mkdir(bytes.c_str(), 0755) == 0)
    {
      return TDirectory(path);
    }
    if (errno != EEXIST)
    {
      throw TReadableException(TString::Format(ExpandPlaceholders(TString(
        "Failed to create the folder '%s'.")), path));
    }
  }
}

TString TSystem::UniqueTempFileName(const TDirectory& folder,
  const TString& suffix)
{
  // Only tests the name and creates nothing; the caller has to make the file.
  for (;;)
  {
    TString name;
    {
      std::lock_guard<std::recursive_mutex> lock(PathsMutex());
      name = ProductString() + TString("_TmpFile-") +
        ToString(static_cast<int>(sFileCounter.mHigh)) + TString("-") +
        ToString(static_cast<int>(sFileCounter.mLow)) + suffix;
      sFileCounter.Advance();
    }
    const TString path = folder.Path() + name;
    // Anything under the name, a dangling link included, makes it taken.
    if (!PathExists(Utf8(path)))
    {
      return path;
    }
  }
}

bool TSystem::DeleteDirectoryRecursively(const TDirectory& folder)
{
  if (!MayDeleteFolderPath(Utf8(folder.Path())))
  {
    return false;
  }
  // Without the trailing "/" so that a link in the folder's place is not
  // followed: O_NOFOLLOW refuses it.
  const std::string path = WithoutTrailingSlash(Utf8(folder.Path()));
  // An empty folder goes with one rmdir; otherwise its contents are removed through descriptors
  // first.
  if (::rmdir(path.c_str()) == 0)
  {
    return true;
  }
  const int folderFd = ::open(path.c_str(),
    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0)
  {
    return false;
  }
  const bool ok = DeleteFolderContents(folderFd);
  ::close(folderFd);
  return ok && ::rmdir(path.c_str()) == 0;
}

TDirectory TSystem::CurrentDirectory()
{
  char buffer[4096];
  std::memset(buffer, 0, sizeof(buffer));
  if (!::getcwd(buffer, sizeof(buffer) - 1))
  {
    // A failing getcwd yields a directory with an empty path.
    buffer[0] = 0;
  }
  return TDirectory(FromUtf8(buffer));
}

void TSystem::SetCurrentDirectory(const TDirectory& folder)
{
  if (::chdir(Utf8(folder.Path()).c_str()) != 0)
  {
    // Not reported: callers test the folder themselves.
  }
}

bool TSystem::MakeFileWritable(const TString& path)
{
  const std::string bytes = Utf8(path);
  struct stat info;
  // stat follows links, so the mode of the link's target is the one read and changed.
  if (::stat(bytes.c_str(), &info) != 0)
  {
    return false;
  }
  if (info.st_mode & S_IWUSR)
  {
    return true;
  }
  // Adds only the owner write bit and keeps the rest, so 0444 becomes 0644.
  return ::chmod(bytes.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

// ---- file dialogs ----

void TSystem::SetFileDialogHooks(TBrowseForFilenameToReadHook pToRead,
  TBrowseForFilenameToWriteHook pToWrite,
  TBrowseForMultipleFilenamesToReadHook pMultipleToRead,
  TBrowseForDirectoryHook pDirectory)
{
  std::lock_guard<std::recursive_mutex> lock(PathsMutex());
  // Any hook may be null; the matching Browse call then shows an error message and returns an
  // empty result.
  spBrowseToReadHook = pToRead;
  spBrowseToWriteHook = pToWrite;
  spBrowseMultipleHook = pMultipleToRead;
  spBrowseDirectoryHook = pDirectory;
}

TString TSystem::BrowseForFilenameToRead(const TList<TString>& filters,
  const TDirectory& initialFolder, const TString& title)
{
  if (spBrowseToReadHook)
  {
    return spBrowseToReadHook(filters, initialFolder, title);
  }
  ShowMessage(ExpandPlaceholders(TString(
    "Error: 'BrowseForFilenameToRead' Dialog is not available...")), 2);
  return TString();
}

TString TSystem::BrowseForFilenameToWrite(const TList<TString>& filters,
  const TDirectory& initialFolder, const TString& proposedName,
  const TString& title)
{
  if (spBrowseToWriteHook)
  {
    return spBrowseToWriteHook(filters, initialFolder, proposedName, title);
  }
  ShowMessage(ExpandPlaceholders(TString(
    "Error: 'BrowseForFilenameToWrite' is not available...")), 2);
  return TString();
}

TList<TString> TSystem::BrowseForMultipleFilenamesToRead(
  const TList<TString>& filters, const TDirectory& initialFolder,
  const TString& title)
{
  if (spBrowseMultipleHook)
  {
    return spBrowseMultipleHook(filters, initialFolder, title);
  }
  ShowMessage(ExpandPlaceholders(TString(
    "Error: 'BrowseForMultipleFilenamesToRead' is not available...")), 2);
  return TList<TString>();
}

TDirectory TSystem::BrowseForDirectory(const TString& first,
  const TString& second)
{
  if (spBrowseDirectoryHook)
  {
    return spBrowseDirectoryHook(first, second);
  }
  ShowMessage(ExpandPlaceholders(TString(
    "Error: 'BrowseForDirectory' Dialog not available...")), 2);
  return TDirectory();
}
