#pragma once

#include "core/List.h"
#include "core/ReferenceCountable.h"

#include <cstddef>
#include <cstdint>

// TLocalAllocator: a pool of page-sized blocks that the XML layer keeps for
// its lifetime (through a counted pointer). It owns the blocks of its block
// list and frees them when it dies; the entries of its second list belong to
// others. Nothing is handed out through it yet: only its set-up, its block
// size and its clean-up are fixed.
//
// Threads: one thread at a time.
class TLocalAllocator : public TReferenceCountable
{
public:
  TLocalAllocator();
  ~TLocalAllocator() override;

  TLocalAllocator(const TLocalAllocator&) = delete;
  TLocalAllocator& operator=(const TLocalAllocator&) = delete;

  // Four pages less the bookkeeping of a block: 4 x page size - 24.
  int64_t BlockSize() const { return mBlockSize; }
  int BlockCount() const { return mpBlocks->Count(); }

  // Hands a block from TMemory::Allocate over to the allocator, which frees
  // it with TMemory::FreeBlock when it dies.
  void AdoptBlock(void* pBlock);

private:
  typedef TList<void*> TBlockList;

  static TBlockList* NewBlockList();
  static void DeleteBlockList(TBlockList* pList);

  void* mpCurrentBlock;
  int64_t mFillOffset;
  TBlockList* mpBlocks;
  TBlockList* mpForeignBlocks;
  int64_t mBlockSize;
};
