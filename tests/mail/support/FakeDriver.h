// A mailbox driver of the tests' own for the mail layer: messages held in
// memory (raw header and text, as a local driver supplies them), and a
// record of every call the mail layer makes into it.
//
// Two records share the operations: FakeLocal() ("fake", local, serves names
// beginning "fake") and FakeNet() ("imap", network, recyclable, serves
// {host}mailbox names). The default local prototype (the environment's
// default_proto) is a third, FakeDefault() ("fakembx").
#pragma once

#include <string>
#include <vector>

#include "mail/access/mail.h"

namespace mailtest {

struct FakeMessage {
    std::string header;  // with the blank line that ends it
    std::string text;
    unsigned long uid = 0;
    unsigned long size = 0;  // the size the "server" reports, 0 for none
    std::string date;        // internal date, "" for none
    bool seen = false, deleted = false;
};

struct FakeAppend {
    std::string mailbox, flags, date, message;
};

struct FakeCall {
    std::string op, arg1, arg2;
    long flags;
};

struct FakeState {
    std::vector<FakeMessage> messages;
    unsigned long chunk = 0;  // texts handed out in chunks of this size (0: whole)
    bool open_fails = false;
    long ping_result = 1;
    long append_result = 1;
    unsigned long uid_validity = 42;
    std::vector<FakeCall> calls;  // every operation, in order
    std::vector<FakeAppend> appends;
    std::vector<MAILSTREAM*> opened;  // streams the open operation saw
    int closes = 0;
};

FakeState& Fake();
void ResetFake();
// Names of the calls made, in order ("open", "header", ...).
std::vector<std::string> FakeOps();
int FakeCount(const std::string& op);

DRIVER* FakeLocal();
DRIVER* FakeNet();
DRIVER* FakeDefault();

// Links the fake drivers (and nothing else) into the driver list.
void LinkFakes();

}  // namespace mailtest
