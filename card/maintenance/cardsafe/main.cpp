// Cardsafe: backs up and restores the data of the card products.

#include "card/maintenance/cardsafe/dialogs.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return cardsafe::runCardsafe();
}
