/*
 * Shows the low-memory warning text, with its placeholders expanded, as a warning message.
 */
#include "core/MemoryLowMemoryWarningCommand.h"

#include "core/Memory.h"
#include "core/String.h"
#include "core/System.h"

void TMemoryLowMemoryWarningCommand::Execute()
{
  const TString text = ExpandPlaceholders(TString(TMemory::LowMemoryWarningText()));
  TSystem::ShowMessage(text, TSystem::kWarningMessage);
}
