#pragma once

#include <utility>

// TPair: two values, first and second. Used as list element and as sort key
// (ordered by first, then second).
//
// Threads: one thread at a time.
template <class A, class B>
struct TPair
{
  TPair() : first(), second() {}
  TPair(const A& First, const B& Second) : first(First), second(Second) {}

  bool operator==(const TPair& Other) const
  {
    return first == Other.first && second == Other.second;
  }
  bool operator!=(const TPair& Other) const { return !(*this == Other); }
  bool operator<(const TPair& Other) const
  {
    if (first < Other.first)
    {
      return true;
    }
    if (Other.first < first)
    {
      return false;
    }
    return second < Other.second;
  }

  A first;
  B second;
};

template <class A, class B>
TPair<A, B> MakePair(const A& First, const B& Second)
{
  return TPair<A, B>(First, Second);
}
