/*
 * Supplies the store's names through functions, so that SetApplicationIdentity and the header's
 * UserSettings take the organisation and application from the same strings and cannot drift apart.
 */
#include "front/settings_identity.h"

#include <QCoreApplication>

namespace front {

QString OrganizationName() { return QStringLiteral("Kvarelo"); }
QString OrganizationDomain() { return QStringLiteral("kvarelo.example"); }
QString ApplicationName() { return QStringLiteral("BootKiv"); }

void SetApplicationIdentity() {
  QCoreApplication::setOrganizationName(OrganizationName());
  QCoreApplication::setOrganizationDomain(OrganizationDomain());
  QCoreApplication::setApplicationName(ApplicationName());
}

}  // namespace front
