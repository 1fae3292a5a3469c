/*
 * Owns the blocks in one list and frees them on destruction; a second list holds foreign blocks
 * that are recorded but never freed. Both lists sit in TMemory allocations built with placement
 * new.
 */
#include "core/LocalAllocator.h"

#include "core/Memory.h"

#include <new>

TLocalAllocator::TLocalAllocator()
  : mpCurrentBlock(nullptr),
    mFillOffset(0),
    mpBlocks(NewBlockList()),
    mpForeignBlocks(nullptr),
    mBlockSize(4 * int64_t(TMemory::PageSize()) - 24)
{
  // A throwing constructor runs no destructor, so the first list is freed here before rethrowing.
  try
  {
    mpForeignBlocks = NewBlockList();
  }
  catch (...)
  {
    DeleteBlockList(mpBlocks);
    throw;
  }
}

TLocalAllocator::~TLocalAllocator()
{
  for (void* pBlock : *mpBlocks)
  {
    TMemory::FreeBlock(pBlock);
  }
  DeleteBlockList(mpBlocks);
  // The foreign entries are not touched: they belong to others.
  DeleteBlockList(mpForeignBlocks);
  mpCurrentBlock = nullptr;
  mFillOffset = 0;
}

void TLocalAllocator::AdoptBlock(void* pBlock)
{
  mpBlocks->Append(pBlock);
}

TLocalAllocator::TBlockList* TLocalAllocator::NewBlockList()
{
  void* pMemory = TMemory::Allocate("TLocalAllocator", sizeof(TBlockList));
  return new (pMemory) TBlockList();
}

void TLocalAllocator::DeleteBlockList(TBlockList* pList)
{
  pList->~TBlockList();
  TMemory::Free(pList);
}
