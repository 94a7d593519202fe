#!/usr/bin/env python3
"""Writes a small trusted list that validates against the list schemas.

usage: TrustedListFixture.py OUT CERT_B64 [SIGNATURE_TEMPLATE]

CERT_B64 is the certificate (Base64 DER) the list names as its services'
and pointers' identity. With SIGNATURE_TEMPLATE (a file holding a
ds:Signature for xmlsec1 to fill) the template becomes the list's last
child, enveloped.
"""
import sys

TSL = "http://uri.etsi.org/02231/v2#"
TYPES = "http://uri.etsi.org/02231/v2/additionaltypes#"
SIE = "http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
ETSI = "http://uri.etsi.org/TrstSvc"


def names(tag, *pairs):
    return "<tsl:%s>%s</tsl:%s>" % (tag, "".join(
        '<tsl:Name xml:lang="%s">%s</tsl:Name>' % p for p in pairs), tag)


def uris(tag, uri):
    return '<tsl:%s><tsl:URI xml:lang="en">%s</tsl:URI></tsl:%s>' % (tag, uri, tag)


ADDRESS = ('<tsl:PostalAddresses><tsl:PostalAddress xml:lang="en"><tsl:StreetAddress>1 Example Street'
           '</tsl:StreetAddress><tsl:Locality>Kyiv</tsl:Locality><tsl:CountryName>UA</tsl:CountryName>'
           '</tsl:PostalAddress></tsl:PostalAddresses><tsl:ElectronicAddress><tsl:URI xml:lang="en">'
           'mailto:tsl@example.org</tsl:URI></tsl:ElectronicAddress>')


def identity(cert):
    return ("<tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509Certificate>%s</tsl:X509Certificate>"
            "</tsl:DigitalId></tsl:ServiceDigitalIdentity>" % cert)


def pointer(location, mime, territory, cert):
    return ("<tsl:OtherTSLPointer><tsl:ServiceDigitalIdentities>%s</tsl:ServiceDigitalIdentities>"
            "<tsl:TSLLocation>%s</tsl:TSLLocation><tsl:AdditionalInformation>"
            "<tsl:OtherInformation><tsl:TSLType>%s/TrustedList/TSLType/EUgeneric</tsl:TSLType></tsl:OtherInformation>"
            "<tsl:OtherInformation><tsl:SchemeTerritory>%s</tsl:SchemeTerritory></tsl:OtherInformation>"
            '<tsl:OtherInformation><tslx:MimeType xmlns:tslx="%s">%s</tslx:MimeType></tsl:OtherInformation>'
            "</tsl:AdditionalInformation></tsl:OtherTSLPointer>" % (identity(cert), location, ETSI, territory,
                                                                    TYPES, mime))


def qualifications():
    bits = "".join('<sie:KeyUsageBit name="%s">%s</sie:KeyUsageBit>' % b
                   for b in (("digitalSignature", "true"), ("nonRepudiation", "false")))
    policy = ("<sie:PolicySet><sie:PolicyIdentifier><xades:Identifier>%s</xades:Identifier>"
              "</sie:PolicyIdentifier></sie:PolicySet>")
    return ('<tsl:Extension Critical="true"><sie:Qualifications xmlns:sie="%s" xmlns:xades="%s">'
            "<sie:QualificationElement><sie:Qualifiers>"
            '<sie:Qualifier uri="%s/TrustedList/SvcInfoExt/QCWithQSCD"/></sie:Qualifiers>'
            '<sie:CriteriaList assert="atLeastOne"><sie:KeyUsage>%s</sie:KeyUsage>%s%s</sie:CriteriaList>'
            "</sie:QualificationElement></sie:Qualifications></tsl:Extension>"
            % (SIE, XADES, ETSI, bits, policy % "1.2.3.4", policy % "1.2.3.5"))


def service(cert):
    info = ("<tsl:ServiceTypeIdentifier>%s/Svctype/CA/QC</tsl:ServiceTypeIdentifier>%s%s"
            "<tsl:ServiceStatus>%s/TrustedList/Svcstatus/granted</tsl:ServiceStatus>"
            "<tsl:StatusStartingTime>2016-07-01T00:00:00Z</tsl:StatusStartingTime>"
            % (ETSI, names("ServiceName", ("uk", "Служба"), ("en", "Test CA")), identity(cert), ETSI))
    extensions = ("<tsl:ServiceInformationExtensions>%s"
                  '<tsl:Extension Critical="false"><tsl:AdditionalServiceInformation>'
                  '<tsl:URI xml:lang="en">%s/TrustedList/SvcInfoExt/ForeSignatures</tsl:URI>'
                  "</tsl:AdditionalServiceInformation></tsl:Extension>"
                  '<tsl:Extension Critical="false"><tsl:ExpiredCertsRevocationInfo>2016-01-01T00:00:00Z'
                  "</tsl:ExpiredCertsRevocationInfo></tsl:Extension>"
                  "</tsl:ServiceInformationExtensions>" % (qualifications(), ETSI))
    history = ("<tsl:ServiceHistory><tsl:ServiceHistoryInstance>"
               "<tsl:ServiceTypeIdentifier>%s/Svctype/CA/QC</tsl:ServiceTypeIdentifier>%s%s"
               "<tsl:ServiceStatus>%s/TrustedList/Svcstatus/accredited</tsl:ServiceStatus>"
               "<tsl:StatusStartingTime>2015-01-01T00:00:00Z</tsl:StatusStartingTime>"
               "</tsl:ServiceHistoryInstance></tsl:ServiceHistory>"
               % (ETSI, names("ServiceName", ("en", "Test CA")), identity(cert), ETSI))
    return "<tsl:TSPService><tsl:ServiceInformation>%s%s</tsl:ServiceInformation>%s</tsl:TSPService>" % (
        info, extensions, history)


def trusted_list(cert, signature=""):
    scheme = ("<tsl:TSLVersionIdentifier>5</tsl:TSLVersionIdentifier>"
              "<tsl:TSLSequenceNumber>17</tsl:TSLSequenceNumber>"
              "<tsl:TSLType>%s/TrustedList/TSLType/EUgeneric</tsl:TSLType>%s"
              "<tsl:SchemeOperatorAddress>%s</tsl:SchemeOperatorAddress>%s%s"
              "<tsl:StatusDeterminationApproach>%s/TrustedList/StatusDetn/EUappropriate"
              "</tsl:StatusDeterminationApproach>"
              "<tsl:SchemeTerritory>UA</tsl:SchemeTerritory>"
              "<tsl:HistoricalInformationPeriod>65535</tsl:HistoricalInformationPeriod>"
              "<tsl:PointersToOtherTSL>%s%s</tsl:PointersToOtherTSL>"
              "<tsl:ListIssueDateTime>2016-01-01T10:20:30+02:00</tsl:ListIssueDateTime>"
              "<tsl:NextUpdate><tsl:dateTime>2016-07-01T10:20:30Z</tsl:dateTime></tsl:NextUpdate>"
              "<tsl:DistributionPoints><tsl:URI>http://example.org/tsl.xml</tsl:URI>"
              "<tsl:URI>http://example.org/mirror/tsl.xml</tsl:URI></tsl:DistributionPoints>"
              % (ETSI, names("SchemeOperatorName", ("en", "Scheme operator")), ADDRESS,
                 names("SchemeName", ("en", "UA:Trusted list")), uris("SchemeInformationURI",
                                                                      "http://example.org/tsl.html"),
                 ETSI, pointer("http://example.org/eu.xml", "application/vnd.etsi.tsl+xml", "EU", cert),
                 pointer("http://example.org/eu.pdf", "application/pdf", "EU", cert)))
    provider = ("<tsl:TrustServiceProvider><tsl:TSPInformation>%s<tsl:TSPAddress>%s</tsl:TSPAddress>%s"
                "</tsl:TSPInformation><tsl:TSPServices>%s</tsl:TSPServices></tsl:TrustServiceProvider>"
                % (names("TSPName", ("en", "Test provider")), ADDRESS,
                   uris("TSPInformationURI", "http://example.org/tsp.html"), service(cert)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<tsl:TrustServiceStatusList xmlns:tsl="%s" TSLTag="http://uri.etsi.org/19612/TSLTag" Id="tsl">'
            "<tsl:SchemeInformation>%s</tsl:SchemeInformation>"
            "<tsl:TrustServiceProviderList>%s</tsl:TrustServiceProviderList>%s"
            "</tsl:TrustServiceStatusList>" % (TSL, scheme, provider, signature))


def main():
    out, cert = sys.argv[1], sys.argv[2]
    signature = open(sys.argv[3], encoding="utf-8").read() if len(sys.argv) > 3 else ""
    with open(out, "w", encoding="utf-8") as f:
        f.write(trusted_list(cert, signature))


if __name__ == "__main__":
    main()
