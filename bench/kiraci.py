#!/usr/bin/env python3
"""One tenant against everybody else (driven by kiraci.sh), against a running norvel-sunucu.

Parts:
  range     the $range aggregate over KAYIT (2,000) of the caller's records, alone: time and answer;
  filtre    kayit/listele with a filtre of 5,000, 20,000, 50,000 and 200,000 keys: time and status;
  yuk       ADET (17) such aggregates at once from one user while GET /health and another user's
            kayit/getir are timed every 100 ms: each monitor's longest and p99 latency, and the
            aggregates' statuses and times.
Usage: kiraci.py <part> <port>
"""

import http.client
import json
import os
import ssl
import sys
import threading
import time

PORT = int(sys.argv[2])
BAGLAM = ssl.create_default_context()
BAGLAM.check_hostname = False
BAGLAM.verify_mode = ssl.CERT_NONE
KAYIT = int(os.environ.get("KAYIT", "2000"))
ADET = int(os.environ.get("ADET", "17"))
ARALIK = int(os.environ.get("ARALIK", "100000"))
BORU = [{"$project": {"r": {"$range": [0, ARALIK]}}}, {"$unwind": "$r"}, {"$count": "n"}]


def baglan(sure=3600):
    return http.client.HTTPSConnection("127.0.0.1", PORT, context=BAGLAM, timeout=sure)


def istek(govde, yol, cerez=None, yontem="POST"):
    b = baglan()
    basliklar = {"Content-Type": "application/json"}
    if cerez:
        basliklar["Cookie"] = cerez
    t0 = time.monotonic()
    b.request(yontem, yol, body=govde, headers=basliklar)
    y = b.getresponse()
    veri = y.read()
    sure = time.monotonic() - t0
    c = y.getheader("Set-Cookie")
    b.close()
    return y.status, veri, sure, c


def uye_ol(ad):
    govde = json.dumps({"ad": "B", "kullaniciAdi": ad, "eposta": ad + "@ornek.com",
                        "parola": "gizli-parola", "parolaTekrar": "gizli-parola"})
    durum, veri, _, cerez = istek(govde, "/finans/uye-ol")
    assert durum == 201, veri[:300]
    return json.loads(veri)["sonuc"]["sistemId"], cerez.split(";")[0]


def doldur(sistem, cerez, n):
    for bas in range(0, n, 1000):
        ogeler = [{"tur": "hesap", "sistemId": sistem, "veri": {"a": i}} for i in range(bas, min(n, bas + 1000))]
        durum, veri, _, _ = istek(json.dumps(ogeler), "/finans/kayit/toplu-ekle", cerez)
        assert durum in (200, 201), veri[:300]


def ozet(veri):
    try:
        d = json.loads(veri)
        h = (d["durum"].get("hatalar") or [{}])[0]
        return (json.dumps(d.get("sonuc"))[:60] + " / " + h.get("sistemMesaji", ""))[:120]
    except Exception:
        return veri[:120]


def aralik():
    sistem, cerez = uye_ol("aralik%d" % os.getpid())
    doldur(sistem, cerez, KAYIT)
    durum, veri, sure, _ = istek(json.dumps({"sistemId": sistem, "aggregate": BORU}), "/finans/kayit/aggregate", cerez)
    print(f"aggregate $range {ARALIK} + $unwind + $count over {KAYIT} records: status {durum}, {sure:.2f} s: {ozet(veri)}")


def filtre():
    sistem, cerez = uye_ol("filtre%d" % os.getpid())
    doldur(sistem, cerez, 100)
    for n in (5000, 20000, 50000, 200000):
        govde = json.dumps({"sistemId": sistem, "filtre": {"k%d" % i: i for i in range(n)}})
        durum, veri, sure, _ = istek(govde, "/finans/kayit/listele", cerez)
        print(f"kayit/listele filtre {n:7d} keys ({len(govde) / 1e6:.1f} MB): status {durum}, {sure:.2f} s")


def yuzde(liste, p):
    s = sorted(liste)
    return s[min(len(s) - 1, int(len(s) * p))] if s else float("nan")


def yuk():
    sistem, cerez = uye_ol("yuk%d" % os.getpid())
    doldur(sistem, cerez, KAYIT)
    diger_sistem, diger_cerez = uye_ol("diger%d" % os.getpid())
    _, veri, _, _ = istek(json.dumps({"tur": "hesap", "sistemId": diger_sistem, "veri": {"a": 1}}),
                          "/finans/kayit/ekle", diger_cerez)
    kayit = json.loads(veri)["sonuc"]["_id"]
    sonuclar = []
    bitti = threading.Event()

    def gonder():
        d, v, s, _ = istek(json.dumps({"sistemId": sistem, "aggregate": BORU}), "/finans/kayit/aggregate", cerez)
        sonuclar.append((d, s, ozet(v)))

    saglik, getir = [], []

    def izle(liste, yol, yontem, govde, c):
        while not bitti.is_set():
            d, _, s, _ = istek(govde, yol, c, yontem)
            liste.append((s, d))
            time.sleep(0.1)

    izleyiciler = [threading.Thread(target=izle, args=(saglik, "/health", "GET", None, None)),
                   threading.Thread(target=izle, args=(getir, "/finans/kayit/getir", "POST",
                                                       json.dumps({"_id": kayit, "sistemId": diger_sistem}),
                                                       diger_cerez))]
    for t in izleyiciler:
        t.start()
    gonderenler = [threading.Thread(target=gonder) for _ in range(ADET)]
    t0 = time.monotonic()
    for t in gonderenler:
        t.start()
    for t in gonderenler:
        t.join()
    toplam = time.monotonic() - t0
    bitti.set()
    for t in izleyiciler:
        t.join()
    durumlar = {}
    for d, _, _ in sonuclar:
        durumlar[d] = durumlar.get(d, 0) + 1
    print(f"{ADET} aggregates at once: statuses {durumlar}, longest {max(s for _, s, _ in sonuclar):.2f} s, "
          f"all done in {toplam:.2f} s; first answer: {sonuclar[0][2]}")
    for ad, liste in (("GET /health", saglik), ("other user's kayit/getir", getir)):
        sureler = [s for s, _ in liste]
        kotu = sum(1 for _, d in liste if d != 200)
        print(f"  {ad}: {len(liste)} asked, longest {max(sureler) * 1000:.0f} ms, "
              f"p99 {yuzde(sureler, 0.99) * 1000:.0f} ms, not 200: {kotu}")


if __name__ == "__main__":
    {"range": aralik, "filtre": filtre, "yuk": yuk}[sys.argv[1]]()
