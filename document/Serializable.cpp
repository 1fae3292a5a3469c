/*
 * Supplies the base answer to the nested-XML query, which subclasses may override.
 */
#include "document/Serializable.h"

bool TSerializable::IsNestedXml() const
{
  return false;
}
