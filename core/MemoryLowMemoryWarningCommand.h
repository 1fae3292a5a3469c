#pragma once

#include "core/Command.h"

// TMemoryLowMemoryWarningCommand: shows the user, once per process, that
// memory runs low (the emergency heap has been touched). Posted to the GUI
// thread by the allocator; runs there.
class TMemoryLowMemoryWarningCommand : public TCommand
{
public:
  void Execute() override;
};
