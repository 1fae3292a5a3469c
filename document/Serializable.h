#pragma once

#include "core/String.h"
#include "document/Subject.h"

// TSerializable: a subject with a text form. Documents write their members
// to XML through it, undo records it, and controls show it.
//
// Threads: as TSubject; the value itself is written by one thread at a time
// (the thread that owns the document or control).
class TSerializable : public TSubject
{
public:
  TSerializable() = default;

  // True when the text form never needs XML escaping.
  virtual bool NeedsNoEscaping() const = 0;
  // The text form of the value.
  virtual TString ToString() const = 0;
  // Parses the text and, when it parses, sets the value (with the usual
  // change notifications). Answers whether the text was read; a text that
  // does not parse leaves the value unchanged and sends nothing.
  virtual bool FromString(const TString& text) = 0;
  // True when the text form is a whole XML document kept as an element
  // tree; no value of this program is one.
  virtual bool IsNestedXml() const;
};
