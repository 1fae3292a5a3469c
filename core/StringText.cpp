// Text-level operations of TString: splitting, "%s" formatting, the product
// placeholders, wildcard matching and word-wise caret movement.

#include "core/String.h"

#include "core/ProductIdentity.h"

#include <wctype.h>

// ---- splitting ----

TList<TString> TString::Split(const TString& Separator) const
{
  return Split(TList<TString>(Separator));
}

// Separators are tried in list order and the first full match wins, so put a longer separator
// before any shorter one that starts it. Adjacent, leading or trailing separators give empty
// pieces: "a,,b" split by "," gives "a", "", "b".
TList<TString> TString::Split(const TList<TString>& Separators) const
{
  TList<TString> Pieces;
  const int Length = this->Length();
  const unsigned short* pUnits = Units();
  int PieceStart = 0;
  int j = 0;
  while (j < Length)
  {
    int Matched = 0;
    for (int s = 0; s < Separators.Count(); ++s)
    {
      const TString& Separator = Separators[s];
      const int SeparatorLength = Separator.Length();
      // An empty separator would never move on.
      if (SeparatorLength == 0 || SeparatorLength > Length - j)
      {
        continue;
      }
      int k = 0;
      while (k < SeparatorLength && pUnits[j + k] == Separator[k])
      {
        ++k;
      }
      if (k == SeparatorLength)
      {
        Matched = SeparatorLength;
        break;
      }
    }
    if (Matched > 0)
    {
      // The piece ends where the matched separator starts; the next piece starts just after the
      // separator.
      Pieces.Append(SubString(PieceStart, j));
      j += Matched;
      PieceStart = j;
    }
    else
    {
      ++j;
    }
  }
  // The text after the last separator is always appended, so an empty text gives one empty piece
  // and a text with no separator gives itself.
  Pieces.Append(SubString(PieceStart, Length));
  return Pieces;
}

TList<TString> TString::Split(unsigned short Separator) const
{
  return Split(TList<unsigned short>(Separator));
}

// Each unit found in Separators ends a piece, so "a;;b" split by ';' gives "a", "", "b".
TList<TString> TString::Split(const TList<unsigned short>& Separators) const
{
  TList<TString> Pieces;
  const int Length = this->Length();
  const unsigned short* pUnits = Units();
  int PieceStart = 0;
  for (int j = 0; j < Length; ++j)
  {
    if (Separators.Contains(pUnits[j]))
    {
      Pieces.Append(SubString(PieceStart, j));
      PieceStart = j + 1;
    }
  }
  Pieces.Append(SubString(PieceStart, Length));
  return Pieces;
}

TList<TString> TString::SplitLines() const
{
  TList<TString> Lines;
  const int Length = this->Length();
  const unsigned short* pUnits = Units();
  int LineStart = 0;
  int j = 0;
  while (j < Length)
  {
    if (pUnits[j] == '\r' || pUnits[j] == '\n')
    {
      Lines.Append(SubString(LineStart, j));
      // A "\r\n" pair counts as one break; a lone '\r' or '\n' counts as one each. For example
      // "a\r\nb\n" gives "a", "b", "".
      j += (pUnits[j] == '\r' && pUnits[j + 1] == '\n') ? 2 : 1;
      LineStart = j;
    }
    else
    {
      ++j;
    }
  }
  Lines.Append(SubString(LineStart, Length));
  return Lines;
}

TList<TString> TString::SplitLines(const TString& Text)
{
  return Text.SplitLines();
}

// ---- formatting ----

TString TString::Format(
  const TString& Format,
  const TString& Arg1,
  const TString& Arg2,
  const TString& Arg3,
  const TString& Arg4,
  const TString& Arg5)
{
  const TString Marker = Constant(kArgumentMarker);
  // Product placeholders are expanded before any argument goes in.
  TString Result = ExpandPlaceholders(Format);
  // Each "%s" is looked for from the start of the text as it now is, so a
  // "%s" brought in by an argument takes the next argument: stored texts
  // rely on this.
  const TString* const Arguments[] = {&Arg1, &Arg2, &Arg3, &Arg4, &Arg5};
  for (const TString* pArgument : Arguments)
  {
    // Once no "%s" is left, the remaining arguments are ignored. For example "%s and %s" with
    // "x%s" and "y" gives "xy and %s", because the second argument fills the "%s" brought in by
    // the first.
    if (Result.Find(Marker, 0, false) == -1)
    {
      break;
    }
    Result.ReplaceFirst(Marker, *pArgument);
  }
  return Result;
}

namespace
{
  TString VersionText()
  {
    return TString("V") + ToString(ProductVersionMajor(), TString("%d")) + TString(".")
      + ToString(ProductVersionMinor(), TString("%d")) + TString(".")
      + ToString(ProductVersionRevision(), TString("%d"));
  }

  TString BuildNumberText()
  {
    TString Text = VersionText();
    const TString PreRelease = AlphaOrBetaVersionString();
    if (!PreRelease.IsEmpty())
    {
      Text += TString(" ") + PreRelease;
    }
    return Text + TString(" (Built: ") + ProductBuildDate() + TString(")");
  }
}

TString ExpandPlaceholders(const TString& Text)
{
  // A text without the placeholder prefix is returned unchanged, and no product value is built.
  if (Text.Find(TString::Constant(TString::kPlaceholderPrefix), 0, false) == -1)
  {
    return Text;
  }
  struct TPlaceholder
  {
    const char* mpName;
    TString (*mpValue)();
  };
  // In this order: a later name is never a part of an earlier value.
  static const TPlaceholder kPlaceholders[] = {
    {"$MProductString", &ProductString},
    {"$MShortProductDescription", &ShortProductDescription},
    {"$MVersionString", &VersionText},
    {"$MAlphaOrBetaVersionString", &AlphaOrBetaVersionString},
    {"$MBuildNumberString", &BuildNumberText},
    {"$MProductNameAndVersionString", [] { return ProductString() + TString(" ") + VersionText(); }},
    {"$MBugReportEMailAddress", &BugReportEMailAddress},
    {"$MSupportEMailAddress", &SupportEMailAddress},
    {"$MProductHomeURL", &ProductHomeURL},
    {"$MProductDownloadURL", &ProductDownloadURL},
    {"$MProductCommunityURL", &ProductCommunityURL},
    {"$MProductOrderURL", &ProductOrderURL},
    {"$MProductTutorialsURL", &ProductTutorialsURL},
    {"$MProductToolsURL", &ProductToolsURL},
  };
  TString Result(Text);
  for (const TPlaceholder& Placeholder : kPlaceholders)
  {
    const TString Name(Placeholder.mpName);
    // A value function runs only when its name occurs in the text.
    if (Result.Find(Name, 0, false) != -1)
    {
      Result.Replace(Name, Placeholder.mpValue());
    }
  }
  return Result;
}

// ---- wildcards ----

namespace
{
  // Pattern and text are zero-terminated; the walk never reads past either
  // terminator, also for a pattern that ends inside a set or after '\'.
  bool MatchWildcard(const unsigned short* pPattern, const unsigned short* pText)
  {
    for (;;)
    {
      const unsigned short P = *pPattern;
      if (P == 0)
      {
        // The pattern matches only when the text is used up at the same point.
        return *pText == 0;
      }
      if (P == '*')
      {
        // A trailing '*' matches whatever text is left, so the text is not scanned.
        if (pPattern[1] == 0)
        {
          return true;
        }
        // Each possible start of the rest of the text is tried recursively, the empty rest
        // included, so "a*c" matches "abbc".
        for (; *pText != 0; ++pText)
        {
          if (MatchWildcard(pPattern + 1, pText))
          {
            return true;
          }
        }
        return false;
      }
      // Every pattern unit other than '*' needs one unit of text.
      if (*pText == 0)
      {
        return false;
      }
      if (P == '?')
      {
        ++pPattern;
        ++pText;
        continue;
      }
      if (P == '[')
      {
        ++pPattern;
        bool Negated = false;
        if (*pPattern == '^' || *pPattern == '!')
        {
          Negated = true;
          ++pPattern;
        }
        bool Member = false;
        // Previous holds the last unit in the set and is the lower bound of a range. For example
        // "[a-c]" sets Previous to 'a', then "-c" tests 'a' to 'c'.
        unsigned int Previous = 256;
        while (*pPattern != 0 && *pPattern != ']')
        {
          // A '-' just before ']' or the end of the pattern is a plain member.
          if (*pPattern == '-' && pPattern[1] != ']' && pPattern[1] != 0)
          {
            const unsigned int Last = pPattern[1];
            if (*pText >= Previous && *pText <= Last)
            {
              Member = true;
            }
            Previous = Last;
            pPattern += 2;
            continue;
          }
          if (*pPattern == *pText)
          {
            Member = true;
          }
          Previous = *pPattern;
          ++pPattern;
        }
        // A set missing its ']' fails. Otherwise the match fails when membership equals negation,
        // so a plain set needs a member and a negated set needs a non-member.
        if (*pPattern != ']' || Member == Negated)
        {
          return false;
        }
        ++pPattern;
        ++pText;
        continue;
      }
      if (P == '\\')
      {
        ++pPattern;
        // After '\' the next pattern unit is compared literally; a '\' at the end of the pattern
        // never matches.
        if (*pPattern == 0 || *pPattern != *pText)
        {
          return false;
        }
        ++pPattern;
        ++pText;
        continue;
      }
      if (P != *pText)
      {
        return false;
      }
      ++pPattern;
      ++pText;
    }
  }
}

bool TString::MatchesWildcard(const TString& Pattern) const
{
  return MatchWildcard(Pattern.Units(), Units());
}

// ---- word-wise caret movement ----

bool TString::IsWordDelimiter(unsigned short Unit)
{
  // Besides the listed units, every whitespace unit counts as a delimiter.
  switch (Unit)
  {
    case '"': case '\'': case '(': case ')': case ',': case '.': case '/': case ':':
    case ';': case '<': case '>': case '[': case '\\': case ']': case '{': case '|':
    case '}': case '@':
      return true;
    default:
      return ::iswspace(Unit) != 0;
  }
}

bool TString::IsWordCharacter(unsigned short Unit)
{
  // '_' joins letters and digits, so "foo_bar" moves as one word.
  return ::iswalnum(Unit) != 0 || Unit == '_';
}

namespace
{
  bool IsQuoteOrBracket(unsigned short Unit)
  {
    switch (Unit)
    {
      case '"': case '\'': case '(': case ')': case '[': case ']': case '{': case '}':
        return true;
      default:
        return false;
    }
  }

  bool IsSpace(unsigned short Unit)
  {
    return ::iswspace(Unit) != 0;
  }
}

bool TString::IsPunctuationStop(unsigned short Unit)
{
  // Quotes, brackets and '_' are left out, because brackets and quotes are stepped over one at a
  // time and '_' belongs to words.
  return ::iswpunct(Unit) != 0 && !IsQuoteOrBracket(Unit) && Unit != '_';
}

int TString::FindWordBoundary(int Position, bool Backwards) const
{
  const int Length = this->Length();
  const unsigned short* pUnits = Units();
  // The position is clamped to 0..Length, so out-of-range positions still give a valid boundary.
  int p = (Position < 0) ? 0 : (Position > Length) ? Length : Position;

  auto SkipForward = [&](bool (*pTest)(unsigned short))
  {
    while (p < Length && pTest(pUnits[p]))
    {
      ++p;
    }
  };
  auto SkipBackward = [&](bool (*pTest)(unsigned short))
  {
    while (p > 0 && pTest(pUnits[p - 1]))
    {
      --p;
    }
  };

  // Moving forward, a run of one class is skipped, then the spaces after it. For example "foo
  // bar" from 0 moves to 5.
  if (!Backwards)
  {
    if (p >= Length)
    {
      return Length;
    }
    const int Start = p;
    const unsigned short Unit = pUnits[p];
    if (IsPunctuationStop(Unit))
    {
      SkipForward(&IsPunctuationStop);
      SkipForward(&IsSpace);
    }
    else if (IsWordCharacter(Unit))
    {
      SkipForward(&IsWordCharacter);
      SkipForward(&IsSpace);
    }
    else if (IsQuoteOrBracket(Unit))
    {
      // Each quote or bracket is its own stop, so "((" takes two moves.
      ++p;
    }
    else
    {
      SkipForward(&IsSpace);
    }
    // A character of no class (a letter the locale does not know, a control
    // character) is stepped over, so the caret never sticks in front of it.
    if (p == Start)
    {
      ++p;
    }
    return p;
  }

  // From position 0 or 1 the only boundary behind is the start of the text.
  if (p <= 1)
  {
    return 0;
  }
  const int Start = p;
  const unsigned short Unit = pUnits[p - 1];
  if (IsPunctuationStop(Unit))
  {
    SkipBackward(&IsPunctuationStop);
    SkipBackward(&IsSpace);
  }
  else if (IsWordCharacter(Unit))
  {
    // Moving backward, a word stops at its first unit and leaves the spaces before it. For example
    // "foo  bar" from 8 moves to 5.
    SkipBackward(&IsWordCharacter);
  }
  else if (IsQuoteOrBracket(Unit))
  {
    --p;
  }
  else
  {
    // From a space the caret moves back over the spaces and then over the run before them. For
    // example "foo  bar" from 5 moves to 0.
    SkipBackward(&IsSpace);
    if (p > 0 && IsWordCharacter(pUnits[p - 1]))
    {
      SkipBackward(&IsWordCharacter);
    }
    else if (p > 0 && IsPunctuationStop(pUnits[p - 1]))
    {
      SkipBackward(&IsPunctuationStop);
    }
  }
  if (p == Start)
  {
    // If no class moved the caret, it steps back one unit so that backward movement always makes
    // progress.
    --p;
  }
  return p;
}
