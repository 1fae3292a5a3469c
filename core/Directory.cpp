/*
 * Keeps a folder path in normalised form and answers file-system questions about it. Every path
 * that enters through the constructor, SetPath or Append goes through Normalised on UTF-16 units,
 * so comparisons, Depth and MoveUp can rely on "/" separators and a trailing "/". Listing opens
 * the folder with opendir and classifies each entry by its dirent type, or by stat for links and
 * unknown types. It then filters the names with MatchesWildcards. Create works top-down, recursing
 * on the parent before calling mkdir.
 */
#include "core/Directory.h"

#include "core/System.h"
#include "core/SystemStringUnits.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cwctype>

using namespace SystemStringUnits;

namespace
{
  // Longest full path of a listed entry whose kind is still looked up.
  const size_t kMaxListedPathBytes = 4350;

  void ReplaceAll(std::u16string& text, const std::u16string& from,
    const std::u16string& to)
  {
    size_t position = text.find(from);
    while (position != std::u16string::npos)
    {
      text.replace(position, from.size(), to);
      // Searching on past the inserted text keeps the replacement from being rescanned, so one
      // pass turns "///" into "//", not "/".
      position = text.find(from, position + to.size());
    }
  }

  std::u16string Normalised(std::u16string path)
  {
    for (char16_t& unit : path)
    {
      if (unit == u'\\')
      {
        unit = u'/';
      }
    }
    if (!path.empty() && path.back() != u'/')
    {
      path.push_back(u'/');
    }

    // A leading "//" names a network share and stays as it is.
    size_t doubled = path.find(u"//");
    // The loop runs only when the first "//" lies past the start, and repeats because one
    // ReplaceAll pass can leave a "//" behind.
    while (doubled != std::u16string::npos && doubled >= 1)
    {
      ReplaceAll(path, u"//", u"/");
      doubled = path.find(u"//");
    }

    // Kept so that a ".." with nothing above it can give back the path with only its separators
    // tidied.
    const std::u16string beforeDots = path;

    const size_t dot = path.find(u"/./");
    if (dot != std::u16string::npos && dot >= 1)
    {
      ReplaceAll(path, u"/./", u"/");
    }

    size_t parent = path.find(u"/../");
    while (parent != std::u16string::npos)
    {
      const size_t previous = (parent == 0) ? std::u16string::npos :
        path.rfind(u'/', parent - 1);
      if (previous == std::u16string::npos)
      {
        // Nothing left to go up to: keep the path as it was given.
        return beforeDots;
      }
      // Drops the component before "/../" together with it: in "/a/b/../c/" parent is 4 and
      // previous is 2, giving "/a" + "/c/" = "/a/c/".
      path = path.substr(0, previous) + path.substr(parent + 3);
      parent = path.find(u"/../");
    }
    return path;
  }

  bool IsFolder(const std::string& path)
  {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
}

TDirectory::TDirectory()
{
}

TDirectory::TDirectory(const TDirectory& other)
  : mPath(other.mPath)
{
}

TDirectory::TDirectory(const TString& path)
{
  SetPath(path);
}

TDirectory& TDirectory::operator=(const TDirectory& other)
{
  mPath = other.mPath;
  return *this;
}

void TDirectory::SetPath(const TString& path)
{
  mPath = FromUnits(Normalised(Units(path)));
}

bool TDirectory::IsEmpty() const
{
  return mPath.Length() == 0;
}

TDirectory& TDirectory::Append(const TString& relativePath)
{
  if (relativePath.Length() != 0)
  {
    // The two parts are joined raw and normalised afterwards, so "/a/" plus "../b" becomes
    // "/a/../b/" and then "/b/".
    SetPath(mPath + relativePath);
  }
  return *this;
}

TDirectory TDirectory::FromFilePath(const TString& filePath)
{
  const std::u16string path = Units(filePath);
  const std::u16string name = Units(TSystem::FileName(filePath));
  // Cuts off as many trailing units as the file name reported for the path has; the constructor
  // then normalises what is left.
  return TDirectory(FromUnits(path.substr(0, path.size() - name.size())));
}

int TDirectory::Depth() const
{
  if (IsEmpty())
  {
    return -1;
  }
  int separators = 0;
  const int length = mPath.Length();
  for (int i = 0; i < length; ++i)
  {
    if (mPath[i] == '/')
    {
      ++separators;
    }
  }
  return separators - 1;
}

TDirectory& TDirectory::MoveUp()
{
  if (Depth() > 0)
  {
    const std::u16string path = Units(mPath);
    // Starting at size - 2 skips the trailing "/": for "/a/b/" the search finds index 2 and keeps
    // "/a/".
    const size_t last = path.rfind(u'/', path.size() - 2);
    mPath = FromUnits(path.substr(0, last + 1));
  }
  return *this;
}

bool TDirectory::operator==(const TDirectory& other) const
{
  return mPath == other.mPath;
}

bool TDirectory::operator!=(const TDirectory& other) const
{
  return !(*this == other);
}

bool TDirectory::IsSubDirectoryOf(const TDirectory& other) const
{
  const std::u16string path = Units(mPath);
  const std::u16string otherPath = Units(other.mPath);
  // A plain case-sensitive prefix test; the trailing "/" of both paths keeps "/ab/" from counting
  // as under "/a/".
  return !path.empty() && !otherPath.empty() &&
    path.size() > otherPath.size() &&
    path.compare(0, otherPath.size(), otherPath) == 0;
}

bool TDirectory::Exists() const
{
  return !IsEmpty() && IsFolder(Utf8(mPath));
}

bool TDirectory::Create(bool createParents) const
{
  if (Exists())
  {
    return true;
  }
  if (createParents && Depth() > 1)
  {
    TDirectory parent(*this);
    // Parents are made top-down by recursion; Depth 1 ("/a/") ends it, since its parent is the
    // root.
    if (!parent.MoveUp().Create(true))
    {
      return false;
    }
  }
  if (IsEmpty())
  {
    return false;
  }
  ::mkdir(Utf8(mPath).c_str(), 0755);
  return Exists();
}

TList<TString> TDirectory::DirectoryNames(const TString& pattern) const
{
  TList<TString> patterns;
  patterns.Append(pattern);
  return Names(patterns, true);
}

TList<TString> TDirectory::DirectoryNames(const TList<TString>& patterns) const
{
  return Names(patterns, true);
}

TList<TString> TDirectory::FileNames(const TList<TString>& patterns) const
{
  return Names(patterns, false);
}

TList<TString> TDirectory::Names(const TList<TString>& patterns,
  bool folders) const
{
  TList<TString> names;
  if (IsEmpty())
  {
    return names;
  }
  const std::string folder = Utf8(mPath);
  DIR* pDir = ::opendir(folder.c_str());
  if (!pDir)
  {
    return names;
  }
  while (const struct dirent* pEntry = ::readdir(pDir))
  {
    const std::string entryName(pEntry->d_name);
    // Skips ".", ".." and every hidden name.
    if (entryName.empty() || entryName[0] == '.')
    {
      continue;
    }
    bool isFolder = false;
    bool isFile = false;
    if (pEntry->d_type == DT_DIR)
    {
      isFolder = true;
    }
    else if (pEntry->d_type == DT_REG)
    {
      isFile = true;
    }
    else if (pEntry->d_type == DT_LNK || pEntry->d_type == DT_UNKNOWN)
    {
      // A link counts as what it points to.
      const std::string fullPath = folder + entryName;
      struct stat info;
      // When stat fails or the path exceeds kMaxListedPathBytes, the entry is neither folder nor
      // file and is left out; sockets, devices and fifos are always left out.
      if (fullPath.size() <= kMaxListedPathBytes &&
        ::stat(fullPath.c_str(), &info) == 0)
      {
        isFolder = S_ISDIR(info.st_mode);
        isFile = S_ISREG(info.st_mode);
      }
    }
    if (folders ? !isFolder : !isFile)
    {
      continue;
    }
    const TString name = FromUtf8(entryName);
    if (MatchesWildcards(name, patterns))
    {
      names.Append(name);
    }
  }
  ::closedir(pDir);
  return names;
}

bool TDirectory::MatchesWildcards(const TString& name,
  const TList<TString>& patterns)
{
  const std::u16string nameUnits = Units(name);
  for (int p = 0; p < patterns.Size(); ++p)
  {
    const std::u16string pattern = Units(patterns[p]);
    if (pattern == u"*.*" || pattern == u"*")
    {
      return true;
    }
    long n = static_cast<long>(pattern.size()) - 1;
    long m = static_cast<long>(nameUnits.size()) - 1;
    bool failed = false;
    // Walks both strings from the end until either runs out; once the pattern is used up the rest
    // of the name is not looked at, so "a.db" also matches "xa.db".
    while (n >= 0 && m >= 0)
    {
      if (pattern[n] != u'*' &&
        std::towlower(pattern[n]) != std::towlower(nameUnits[m]))
      {
        failed = true;
        break;
      }
      --n;
      --m;
    }
    // "*.db" matches ".db" but not "db": the name may be one unit shorter
    // than the pattern only by the leading "*".
    if (!failed && nameUnits.size() + 1 >= pattern.size())
    {
      return true;
    }
  }
  return false;
}
