/*
 * Defines the constructors of the codec's exception types. Each one passes its text to
 * TReadableException: either the caller's text, the failed check's text, or a fixed sentence.
 */
#include "core/OpenSoundControl.h"

#include "core/String.h"

TOpenSoundControl::TException::TException(const TString& message)
  : TReadableException(message)
{
}

// The C text is converted to a TString for the base class; the declaration supplies "malformed
// message" as the default.
TOpenSoundControl::TMalformedMessageException::TMalformedMessageException(
  const char* pMessage)
  : TException(TString(pMessage))
{
}

TOpenSoundControl::TMalformedBundleException::TMalformedBundleException(
  const char* pMessage)
  : TException(TString(pMessage))
{
}

TOpenSoundControl::TOutOfBufferMemoryException::TOutOfBufferMemoryException()
  : TException(TString("out of buffer memory"))
{
}

TOpenSoundControl::TMessageInProgressException::TMessageInProgressException()
  : TException(TString(
      "opening or closing bundle or message while message is in progress"))
{
}

TOpenSoundControl::TMessageNotInProgressException::TMessageNotInProgressException()
  : TException(TString("call to EndMessage when message is not in progress"))
{
}

TOpenSoundControl::TBundleNotInProgressException::TBundleNotInProgressException()
  : TException(TString("call to EndBundle when bundle is not in progress"))
{
}

TOpenSoundControl::TWrongTypeOfMessageException::TWrongTypeOfMessageException(
  const TString& message)
  : TException(message)
{
}

TOpenSoundControl::TUnhandledMessageException::TUnhandledMessageException(
  const TString& message)
  : TException(message)
{
}
