#include "core/OutOfMemoryException.h"

namespace
{
  // Made on first use, so that an exception thrown by a static constructor
  // of another file finds it. Copies share its buffer: nothing is
  // allocated when memory has run out.
  TString& SharedText()
  {
    static TString sText;
    return sText;
  }
}

TOutOfMemoryException::TOutOfMemoryException()
  : TReadableException(SharedText())
{
}

TOutOfMemoryException::~TOutOfMemoryException() = default;

void TOutOfMemoryException::PrepareText()
{
  SharedText() = ExpandPlaceholders(TString(
    "Out of Memory! Please try to free up some memory and try again.\n"
    "If you think that you've got enough memory installed, make sure that "
    "your current users' or user groups' memory quota settings are correct. "
    "Please also check the amount of allowed locked memory."));
}

void TOutOfMemoryException::ClearText()
{
  SharedText() = TString();
}

const TString& TOutOfMemoryException::Text()
{
  return SharedText();
}
