#include "document/SubjectListBase.h"

// The list's side of document membership: its parent node and its XML
// node. Both belong to the document nodes and their XML documents, which
// fill these in; until a list is made a document member it has neither,
// so these leave the list unbound.

void TSubjectListBase::SetParentNode(TDocumentNode* pNode)
{
  if (pNode == mpParentNode.Object())
  {
    return;
  }
  // Remembering the node needs its weak-referenceable part, known only
  // where document nodes are defined.
}

void TSubjectListBase::SetXmlNode(TXmlNode* pNode)
{
  if (pNode == mpXmlNode.Object())
  {
    return;
  }
}

void TSubjectListBase::InsertXmlItem(TSubject*, int)
{
}

void TSubjectListBase::RemoveXmlItem(int)
{
}

void TSubjectListBase::SwapXmlItems(int, int)
{
}

void TSubjectListBase::UnbindXmlNode()
{
}
