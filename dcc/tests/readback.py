#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads a certificate with xml.etree and compares its point lists with the
# stored run's values given as JSON: readback.py CERT EXPECTED.json
import json, struct, sys
import xml.etree.ElementTree as ET

NS = {"dcc": "https://ptb.de/dcc", "si": "https://ptb.de/si"}


def f32(text):
    return struct.unpack("f", struct.pack("f", float(text)))[0]


def main():
    root = ET.parse(sys.argv[1]).getroot()
    want = json.load(open(sys.argv[2], encoding="utf-8"))
    bad = []
    if root.tag != "{https://ptb.de/dcc}digitalCalibrationCertificate" or root.get("schemaVersion") != "3.3.0":
        bad.append("root %s %s" % (root.tag, root.get("schemaVersion")))
    uid = root.findtext("dcc:administrativeData/dcc:coreData/dcc:uniqueIdentifier", namespaces=NS)
    if uid != want["uuid"]:
        bad.append("uniqueIdentifier %r, stored %r" % (uid, want["uuid"]))
    quantities = {}
    for q in root.iterfind(".//dcc:results//dcc:quantity", NS):
        quantities[q.findtext("dcc:name/dcc:content", namespaces=NS)] = q
    table = [("Давление по эталону", "ref", "\\kilo\\pascal"),
             ("Давление по показаниям датчика", "ind", "\\kilo\\pascal"),
             ("Выходной ток", "cur", "\\milli\\ampere"),
             ("Приведённая погрешность", "err", "\\percent")]
    for name, key, unit in table:
        q = quantities.get(name)
        if q is None:
            bad.append("no quantity " + name)
            continue
        rl = q.find("si:realListXMLList", NS)
        got_unit = rl.findtext("si:unitXMLList", namespaces=NS)
        if got_unit != unit:
            bad.append("%s: unit %r, want %r" % (name, got_unit, unit))
        values = [f32(v) for v in rl.findtext("si:valueXMLList", namespaces=NS).split()]
        expected = [f32(v) for v in want[key]]
        if values != expected:
            bad.append("%s: %s, stored %s" % (name, values, expected))
    ind = quantities.get("Давление по показаниям датчика")
    if ind is not None:
        desc = ind.findtext("dcc:description/dcc:content", namespaces=NS) or ""
        if want["unit_text"] not in desc:
            bad.append("the sensor's unit %r not named in %r" % (want["unit_text"], desc))
        if ind.find("si:realListXMLList/si:measurementUncertaintyUnivariateXMLList", NS) is not None:
            bad.append("the uncertainty belongs to the error, not the indication")
    err = quantities.get("Приведённая погрешность")
    if err is not None:
        unc = err.find("si:realListXMLList/si:measurementUncertaintyUnivariateXMLList/si:expandedMUXMLList", NS)
        if unc is None:
            bad.append("no expanded uncertainty on the error")
        else:
            got = unc.findtext("si:valueExpandedMUXMLList", namespaces=NS).split()
            ks = unc.findtext("si:coverageFactorXMLList", namespaces=NS).split()
            # the row's budget as the run stored it, to two significant
            # digits with its k; a row without one: k = 2 times the stored
            # standard uncertainty (kPa) in % of span
            budget = want.get("budget_u") or [None] * len(want["u"])
            bk = want.get("budget_k") or [None] * len(want["u"])
            expected = [float("%.1e" % b) if b is not None else float("%.1e" % (2 * f32(v) / want["span"] * 100))
                        for b, v in zip(budget, want["u"])]
            expected_k = [float(k) if (b is not None and k is not None) else 2.0 for b, k in zip(budget, bk)]
            if [float(v) for v in got] != expected:
                bad.append("uncertainty %s, stored U gives %s" % (got, expected))
            if [round(float(k), 2) for k in ks] != [round(k, 2) for k in expected_k] or \
               float(unc.findtext("si:coverageProbabilityXMLList", namespaces=NS)) != 0.95:
                bad.append("coverage factor %s / probability, want %s" % (ks, expected_k))
    print("\n".join(bad) if bad else "ok")
    return 1 if bad else 0


sys.exit(main())
