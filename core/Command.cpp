/*
 * Sends every command's allocation and release through TCommandPoolAllocator for the calling
 * thread, and lets any thread delete a command.
 */
#include "core/Command.h"

#include "core/CommandPoolAllocator.h"

TCommand::TCommand()
  : mpNextInQueue(nullptr)
{
}

TCommand::~TCommand() = default;

bool TCommand::DeleteInGuiThread()
{
  return false;
}

void* TCommand::operator new(std::size_t size)
{
  return TCommandPoolAllocator::AllocateForCurrentThread(size);
}

void TCommand::operator delete(void* pPayload)
{
  TCommandPoolAllocator::FreeForCurrentThread(pPayload);
}
