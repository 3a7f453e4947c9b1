// One message number a search reported (mm_searched), kept in the session's
// list of hits until the code that ran the search has read it.
#pragma once

#include "foundation/List.h"

class SearchHit : public ListItem {
  public:
    explicit SearchHit(unsigned long number);
    ~SearchHit() override;

    unsigned long getNumber() const { return m_number; }

  private:
    unsigned long m_number;
};
