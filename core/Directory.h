#pragma once

#include "core/List.h"
#include "core/String.h"

// TDirectory: a folder path value. The path is kept normalised: "/" only,
// ending in "/" unless empty, without "//", "/./" or resolvable ".."
// components. An empty path means "no folder". Copied freely; one value
// belongs to one thread at a time, the file-system queries may run on any
// thread.
class TDirectory
{
public:
  TDirectory();
  TDirectory(const TDirectory& other);
  explicit TDirectory(const TString& path);
  TDirectory& operator=(const TDirectory& other);

  // Assigns and normalises.
  void SetPath(const TString& path);
  const TString& Path() const { return mPath; }
  bool IsEmpty() const;

  // Appends a relative path (the folder path already ends in "/") and
  // normalises; an empty argument changes nothing.
  TDirectory& Append(const TString& relativePath);

  // The folder that holds a file: the path without its last component.
  static TDirectory FromFilePath(const TString& filePath);

  // Number of "/" minus one: the root gives 0, /a/b/ gives 2, empty -1.
  int Depth() const;
  // One level up; the root and the empty folder stay as they are.
  TDirectory& MoveUp();

  bool operator==(const TDirectory& other) const;
  bool operator!=(const TDirectory& other) const;

  // This path begins with the other one and differs from it.
  bool IsSubDirectoryOf(const TDirectory& other) const;

  // The path is a folder (links followed).
  bool Exists() const;
  // Creates the folder (mode 0755), with its missing parents when asked.
  // True when the folder exists afterwards.
  bool Create(bool createParents = true) const;

  // Names of the sub-folders (links to folders included) that match the
  // pattern(s); names beginning with "." are skipped.
  TList<TString> DirectoryNames(const TString& pattern) const;
  TList<TString> DirectoryNames(const TList<TString>& patterns) const;
  // Names of the regular files (links to files included) that match one of
  // the patterns; names beginning with "." are skipped.
  TList<TString> FileNames(const TList<TString>& patterns) const;

  // "*" and "*.*" match everything; otherwise name and pattern are compared
  // from their ends without regard to case, "*" matching any one unit.
  static bool MatchesWildcards(const TString& name,
    const TList<TString>& patterns);

private:
  TList<TString> Names(const TList<TString>& patterns, bool folders) const;

  TString mPath;
};
