#pragma once

#include "core/Command.h"

// TDecRefCommand: drops one reference of a counted object on the thread that
// runs it. The poster hands over a reference it owns: make the command for
// the object, post it and drop the command, e.g. to end an object's life on
// its home thread. Any thread makes it; it runs on the receiver.
class TDecRefCommand : public TCommand
{
public:
  explicit TDecRefCommand(TReferenceCountable* pObject);

  void Execute() override;

private:
  TReferenceCountable* mpObject;
};
