// exchange_only_main.cpp: the exchange subcommands in a program that links the exchange
// library alone (with the contacts and the file unit it brings): no toolkit, no display.
#include "exchange/commands.h"

int main(int argc, char** argv) {
    return addressbook::RunExchangeCommand(argc, argv);
}
