/*
 * Computes the XML names that documents use; each conversion is a string rewrite memoized in a map
 * of its own kind. The public functions hand their input and a conversion to Cached, which returns
 * the stored result on a hit, computes and stores it on a miss, and computes without storing when
 * that kind's map does not exist. InitXmlNameCaches, ExitXmlNameCaches and ClearXmlNameCaches
 * create, delete and empty the four maps.
 */
#include "document/XmlNaming.h"

#include "core/StlAllocator.h"

#include <map>

namespace
{
  typedef std::map<TString, TString, TStringSortCompare,
    TStlMapAllocator<TString, TString>> TNameCache;

  enum
  {
    kElementNames,
    kTypeNames,
    kListItemNames,
    kPropertyNames,

    kNumberOfCaches
  };

  // One map per kind, indexed by the enum above; null before InitXmlNameCaches and after
  // ExitXmlNameCaches.
  TNameCache* spCaches[kNumberOfCaches] = {nullptr, nullptr, nullptr, nullptr};

  typedef TString (*TConversion)(const TString&);

  TString Cached(int cache, const TString& input, TConversion convert)
  {
    TNameCache* pCache = spCaches[cache];
    if (!pCache)
    {
      return convert(input);
    }
    TNameCache::const_iterator it = pCache->find(input);
    if (it != pCache->end())
    {
      return it->second;
    }
    // A miss stores the result, so the next call with the same input returns the stored copy.
    const TString result = convert(input);
    pCache->insert(TNameCache::value_type(input, result));
    return result;
  }

  bool HasNoUpperCase(const TString& name)
  {
    TString lower(name);
    lower.MakeLower();
    // Also true for a name with no letters, since lowering changes nothing.
    return lower == name;
  }

  // Ends with the suffix without regard to case, and is longer than it.
  bool HasSuffix(const TString& name, const char* pSuffix)
  {
    const TString suffix(pSuffix);
    // The length test keeps a name that is only the suffix whole: "List" passes every suffix rule
    // and becomes "ListItem".
    return name.Length() > suffix.Length() && name.EndsWithIgnoreCase(suffix);
  }

  TString ComputeListItemName(const TString& listName)
  {
    TString result(listName);
    // Only the first matching rule applies: "NoteIndices" gives "NoteIndex", "noteindices" gives
    // "noteindex", "Categories" gives "Category", "Devices" gives "Device", and a lowercase "data"
    // gives "data_item".
    if (HasSuffix(result, "Indices"))
    {
      if (HasNoUpperCase(result))
      {
        result.RemoveLast(TString("indices"));
        result.Append(TString("index"));
      }
      else
      {
        result.RemoveLast(TString("Indices"));
        result.Append(TString("Index"));
      }
    }
    else if (HasSuffix(result, "Sequence"))
    {
      result.RemoveLast(TString("Sequence"));
    }
    else if (HasSuffix(result, "List"))
    {
      result.RemoveLast(TString("List"));
    }
    else if (HasSuffix(result, "Map"))
    {
      result.RemoveLast(TString("Map"));
    }
    else if (HasSuffix(result, "Palette"))
    {
      result.RemoveLast(TString("Palette"));
    }
    else if (HasSuffix(result, "ies"))
    {
      result.RemoveLast(TString("ies"));
      result.Append(TString("y"));
    }
    else if (HasSuffix(result, "s"))
    {
      result.RemoveLast(TString("s"));
    }
    else if (HasNoUpperCase(result))
    {
      result.Append(TString("_item"));
    }
    else
    {
      result.Append(TString("Item"));
    }

    // "Point_s" loses its "s" and then this "_", giving "Point".
    if (result.EndsWith(TString("_")))
    {
      result.RemoveLast(TString("_"));
    }
    return result;
  }

  TString ComputePropertyName(const TString& memberName)
  {
    TString result(memberName);
    // For "mpDevices[3]" the part before "[" becomes its item name, "mpDevice", followed by the
    // text between the brackets: "mpDevice3", and then "Device3" below.
    const int open = result.Find(TString("["));
    if (open != -1)
    {
      const int close = result.Find(TString("]"));
      result = TXmlNaming::ListItemName(result.SubString(0, open)) +
        result.SubString(open + 1, close);
    }
    // Only one prefix goes: "mp" when present, otherwise "m".
    if (result.StartsWith(TString("mp")))
    {
      result.RemoveFirst(TString("mp"));
    }
    else
    {
      result.RemoveFirst(TString("m"));
    }
    return result;
  }

  // The leading "T" and the "T" of nested class names go; Separator
  // replaces "<T".
  TString StripClassPrefixes(const TString& className, const char* pTemplateOpen)
  {
    TString result(className);
    if (result.StartsWith(TString("T")))
    {
      result.Remove(0, 1);
    }
    // "TFilterDeviceFactory::TDeviceInfo" becomes "FilterDeviceFactory::TDeviceInfo", then
    // "FilterDeviceFactory.DeviceInfo".
    result.Replace(TString("::T"), TString("."));
    result.Replace(TString("<T"), TString(pTemplateOpen));
    return result;
  }

  TString ComputeTypeName(const TString& className)
  {
    return StripClassPrefixes(className, "<");
  }

  TString ComputeElementName(const TString& className)
  {
    TString result = StripClassPrefixes(className, "_of_");
    // XML element names cannot hold angle brackets: "TDocumentList<TDocumentByteBag>" becomes
    // "DocumentList_of_DocumentByteBag>", then "DocumentList_of_DocumentByteBag_".
    result.Replace(TString(">"), TString("_"));
    return result;
  }
}

TString TXmlNaming::PropertyNameFromMemberName(const TString& memberName)
{
  return Cached(kPropertyNames, memberName, &ComputePropertyName);
}

TString TXmlNaming::ListItemName(const TString& listName)
{
  return Cached(kListItemNames, listName, &ComputeListItemName);
}

TString TXmlNaming::TypeNameFromClassName(const TString& className)
{
  return Cached(kTypeNames, className, &ComputeTypeName);
}

TString TXmlNaming::ElementNameFromClassName(const TString& className)
{
  return Cached(kElementNames, className, &ComputeElementName);
}

void TXmlNaming::InitXmlNameCaches()
{
  // The reference lets the loop replace each slot of the array; deleting a null slot does nothing.
  for (TNameCache*& pCache : spCaches)
  {
    delete pCache;
    pCache = new TNameCache();
  }
}

void TXmlNaming::ExitXmlNameCaches()
{
  for (TNameCache*& pCache : spCaches)
  {
    // Nulled so that later conversions fall back to computing without a cache.
    delete pCache;
    pCache = nullptr;
  }
}

void TXmlNaming::ClearXmlNameCaches()
{
  for (TNameCache* pCache : spCaches)
  {
    if (pCache)
    {
      // The maps stay allocated, so caching goes on afterwards.
      pCache->clear();
    }
  }
}
