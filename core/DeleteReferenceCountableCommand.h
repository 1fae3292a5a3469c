#pragma once

#include "core/Command.h"

// TDeleteReferenceCountableCommand: deletes a counted object that has lost
// its last reference off the GUI thread, on the GUI thread (where views and
// observers may still be looking at it). Posted by the counted-object
// protocol; holds no reference on the object. Runs on the GUI thread.
class TDeleteReferenceCountableCommand : public TCommand
{
public:
  explicit TDeleteReferenceCountableCommand(TReferenceCountable* pObject);

  void Execute() override;

private:
  TReferenceCountable* mpObject;
};
