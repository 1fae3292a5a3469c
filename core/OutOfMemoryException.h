#pragma once

#include "core/ReadableException.h"

// TOutOfMemoryException: thrown when memory runs out. Its message is one
// process-wide text prepared at start-up and shared by every instance, so
// making and throwing one allocates nothing from the exhausted heap. Made
// before start-up or after shutdown, it carries an empty message.
//
// Threads: any thread may throw one. PrepareText and ClearText run on the main
// thread while no other thread of the system runs.
class TOutOfMemoryException : public TReadableException
{
public:
  TOutOfMemoryException();
  ~TOutOfMemoryException() override;

  // Start-up: prepares the shared text (product placeholders expanded).
  static void PrepareText();
  // Shutdown: empties it again.
  static void ClearText();
  static const TString& Text();
};
