/*
 * When run, releases the handed-over reference; a null object is ignored.
 */
#include "core/DecRefCommand.h"

TDecRefCommand::TDecRefCommand(TReferenceCountable* pObject)
  : mpObject(pObject)
{
}

void TDecRefCommand::Execute()
{
  if (mpObject)
    mpObject->ReleaseReference();
}
