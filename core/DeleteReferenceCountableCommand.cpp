/*
 * Keeps the pointer without taking a reference and, when executed, hands it to
 * TReferenceCountable::DeleteUnreferenced.
 */
#include "core/DeleteReferenceCountableCommand.h"

TDeleteReferenceCountableCommand::TDeleteReferenceCountableCommand(
  TReferenceCountable* pObject)
  : mpObject(pObject)
{
}

void TDeleteReferenceCountableCommand::Execute()
{
  TReferenceCountable::DeleteUnreferenced(mpObject);
}
