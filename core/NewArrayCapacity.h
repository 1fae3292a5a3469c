#pragma once

#include <climits>

// The one growth rule of list buffers: the allocated count after
// `CurrentCount`, for elements of `ElementSize` bytes. Large elements grow one
// slot at a time; small lists grow fast and long ones by ever smaller
// factors, so that big lists waste little. The products are taken in single
// precision and truncated, which the growth sequence of every list relies
// on (1, 3, 5, 7, 9, 11, 16, 24, 36, 54, 81, 121, 151, 188, 235, ...).
inline int NewArrayCapacity(int ElementSize, int CurrentCount)
{
  // No count beyond the limit of int; the caller refuses to grow past it.
  if (CurrentCount >= INT_MAX - 2)
  {
    return INT_MAX;
  }
  if (ElementSize >= 100)
  {
    return CurrentCount + 1;
  }
  float Factor;
  if (CurrentCount > 9999)
  {
    Factor = 1.05f;
  }
  else if (CurrentCount >= 1000)
  {
    Factor = 1.15f;
  }
  else if (CurrentCount >= 100)
  {
    Factor = 1.25f;
  }
  else if (CurrentCount >= 10)
  {
    Factor = 1.5f;
  }
  else if (CurrentCount >= 1)
  {
    return CurrentCount + 2;
  }
  else
  {
    return CurrentCount + 1;
  }
  const float NewCount = float(CurrentCount) * Factor;
  // A count near the limit of int cannot grow by the factor; stop at the
  // limit instead of converting an out-of-range float.
  if (NewCount >= 2147483520.0f)
  {
    return INT_MAX;
  }
  return int(NewCount);
}
