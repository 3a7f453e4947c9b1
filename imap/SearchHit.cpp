/*
 * Gives the list base an empty string and zero; only the number matters.
 */
#include "imap/SearchHit.h"

SearchHit::SearchHit(unsigned long number) : ListItem(std::string(), 0), m_number(number) {}

SearchHit::~SearchHit() = default;
