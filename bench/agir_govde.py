#!/usr/bin/env python3
"""Heavy requests against a running norvel-sunucu (driven by agir_govde.sh).

Parts, each printing a few lines of figures:
  tek       one body of the worst shape ([0,0,...]) of each size in BOYUTLAR_MIB:
            time to the answer and the peak resident memory above idle (the
            server is restarted by the caller for each, so VmHWM is its own);
  yigin     N bodies of the worst shape at once, while a monitor asks GET /health
            and a signed-in kayit/getir every 100 ms: answers by status,
            monitor latencies (max, p99), resident memory (peak above idle);
  uye       objects and arrays of 200,000 members through the routes that
            take them (the records they add stay for the later cases, so
            every filter and sort crosses a 200,000-element array): time to
            the answer and status;
  range     an aggregate whose $range and two $unwind multiply documents:
            time to the answer and status (a bounded error is expected).
Usage: agir_govde.py <part> <port> <pid> [arguments]
"""

import http.client
import json
import os
import ssl
import sys
import threading
import time

PORT = int(sys.argv[2])
PID = int(sys.argv[3])
BAGLAM = ssl.create_default_context()
BAGLAM.check_hostname = False
BAGLAM.verify_mode = ssl.CERT_NONE


def rss_kb(alan="VmRSS"):
    with open(f"/proc/{PID}/status") as f:
        for satir in f:
            if satir.startswith(alan + ":"):
                return int(satir.split()[1])
    return 0


def baglan(sure=600):
    return http.client.HTTPSConnection("127.0.0.1", PORT, context=BAGLAM, timeout=sure)


def istek(govde, yol="/finans/kayit/ekle", cerez=None, baglanti=None, yontem="POST"):
    b = baglanti or baglan()
    basliklar = {"Content-Type": "application/json"}
    if cerez:
        basliklar["Cookie"] = cerez
    t0 = time.monotonic()
    b.request(yontem, yol, body=govde, headers=basliklar)
    y = b.getresponse()
    veri = y.read()
    sure = time.monotonic() - t0
    cerez_yeni = y.getheader("Set-Cookie")
    if baglanti is None:
        b.close()
    return y.status, veri, sure, cerez_yeni


def uye_ol(ad):
    govde = json.dumps({"ad": "B", "kullaniciAdi": ad, "eposta": ad + "@ornek.com",
                        "parola": "gizli-parola", "parolaTekrar": "gizli-parola"})
    durum, veri, _, cerez = istek(govde, "/finans/uye-ol")
    assert durum == 201, veri[:300]
    return json.loads(veri)["sonuc"]["sistemId"], cerez.split(";")[0]


def sifir_dizisi(mib):
    n = mib * 1024 * 1024 // 2
    return b"[" + b",".join([b"0"] * n) + b"]"


def yuzde(liste, p):
    if not liste:
        return float("nan")
    s = sorted(liste)
    return s[min(len(s) - 1, int(len(s) * p))]


def tek(mib):
    govde = sifir_dizisi(mib)
    bos = rss_kb()
    durum, _, sure, _ = istek(govde)
    tepe = rss_kb("VmHWM")
    print(f"tek govde {mib} MiB [0,0,...]: durum {durum}, {sure:.2f} s, "
          f"tepe bellek bostakinin {(tepe - bos) / 1024:.0f} MiB ustunde (bos {bos / 1024:.0f} MiB)")


def yigin(adet, mib):
    sistem, cerez = uye_ol("yigin%d" % os.getpid())
    durum, veri, _, _ = istek(json.dumps({"tur": "hesap", "sistemId": sistem, "veri": {"a": 1}}), cerez=cerez)
    kayit = json.loads(veri)["sonuc"]["_id"]
    getir = json.dumps({"_id": kayit, "sistemId": sistem})
    govde = sifir_dizisi(mib)
    bos = rss_kb()
    durumlar = {}
    kilit = threading.Lock()
    bitti = threading.Event()
    saglik, getirme, bellek = [], [], []
    hatalar = []

    def gonder():
        try:
            d, _, _, _ = istek(govde)
        except Exception as e:  # a dropped connection is a failure of the bound
            d = "baglanti koptu: %s" % type(e).__name__
        with kilit:
            durumlar[d] = durumlar.get(d, 0) + 1

    def izle():
        b = baglan(30)
        while not bitti.is_set():
            try:
                d1, _, s1, _ = istek(None, "/health", baglanti=b, yontem="GET")
                d2, _, s2, _ = istek(getir, "/finans/kayit/getir", cerez=cerez, baglanti=b)
                saglik.append(s1)
                getirme.append(s2)
                if d1 != 200 or d2 != 200:
                    hatalar.append((d1, d2))
            except Exception as e:
                hatalar.append(type(e).__name__)
                b = baglan(30)
            bellek.append(rss_kb())
            time.sleep(0.1)

    izleyici = threading.Thread(target=izle)
    izleyici.start()
    t0 = time.monotonic()
    gonderenler = [threading.Thread(target=gonder) for _ in range(adet)]
    for t in gonderenler:
        t.start()
    for t in gonderenler:
        t.join()
    sure = time.monotonic() - t0
    bitti.set()
    izleyici.join()
    tepe = max(bellek + [rss_kb("VmHWM")])
    print(f"{adet} govde x {mib} MiB ayni anda: {sure:.1f} s, cevaplar {dict(sorted(durumlar.items(), key=str))}")
    print(f"  GET /health      : {len(saglik)} istek, en uzun {max(saglik):.3f} s, p99 {yuzde(saglik, 0.99):.3f} s")
    print(f"  kayit/getir      : {len(getirme)} istek, en uzun {max(getirme):.3f} s, p99 {yuzde(getirme, 0.99):.3f} s")
    print(f"  izleme hatalari  : {hatalar[:5] if hatalar else 'yok'}")
    print(f"  bellek           : bos {bos / 1024:.0f} MiB, tepe bostakinin {(tepe - bos) / 1024:.0f} MiB ustunde")


def uye():
    sistem, cerez = uye_ol("uye%d" % os.getpid())
    n = 200_000
    anahtarlar = {"k%d" % i: i for i in range(n)}
    ic_ice = {"o%d" % o: {"k%d" % i: i for i in range(200)} for o in range(1000)}
    dizi = list(range(n))
    _, veri, _, _ = istek(json.dumps({"tur": "hesap", "sistemId": sistem, "veri": {"a": 1}}), cerez=cerez)
    kayit = json.loads(veri)["sonuc"]["_id"]
    durumlar = [
        ("kayit/ekle veri 200.000 anahtar", "/finans/kayit/ekle", {"tur": "hesap", "sistemId": sistem, "veri": anahtarlar}),
        ("kayit/ekle veri 200.000 elemanli dizi", "/finans/kayit/ekle", {"tur": "hesap", "sistemId": sistem, "veri": dizi}),
        ("kayit/ekle veri 1.000 nesnede 200.000 anahtar", "/finans/kayit/ekle",
         {"tur": "hesap", "sistemId": sistem, "veri": ic_ice}),
        ("kayit/ekle parametreler 200.000 anahtar", "/finans/kayit/ekle",
         {"tur": "hesap", "sistemId": sistem, "parametreler": anahtarlar}),
        ("kayit/guncelle veri 200.000 anahtar", "/finans/kayit/guncelle",
         {"_id": kayit, "sistemId": sistem, "veri": anahtarlar}),
        ("kayit/listele filtre 200.000 anahtar", "/finans/kayit/listele",
         {"sistemId": sistem, "filtre": {"veri.yok%d" % i: None for i in range(n)}}),
        ("kayit/listele filtre 200.000 $exists false", "/finans/kayit/listele",
         {"sistemId": sistem, "filtre": {"veri.yok%d" % i: {"$exists": False} for i in range(n)}}),
        # More than 32 sort keys are refused (500, the store's 13103), as MongoDB does.
        ("kayit/listele sirala 200.000 anahtar", "/finans/kayit/listele",
         {"sistemId": sistem, "sirala": {"veri.s%d" % i: 1 for i in range(n)}}),
        ("kayit/listele sirala 32 anahtar", "/finans/kayit/listele",
         {"sistemId": sistem, "sirala": {"veri.s%d" % i: 1 for i in range(32)}}),
        ("sistem/guncelle veri 200.000 anahtar", "/finans/sistem/guncelle", {"sistemId": sistem, "veri": anahtarlar}),
        ("kayit/getir 200.000 anahtarli kayit", "/finans/kayit/getir", None),
    ]
    son_id = None
    for ad, yol, govde in durumlar:
        if govde is None:
            govde = {"_id": son_id, "sistemId": sistem}
        durum, veri, sure, _ = istek(json.dumps(govde), yol, cerez=cerez)
        if yol == "/finans/kayit/ekle" and durum == 201 and "veri" in govde and govde["veri"] is anahtarlar:
            son_id = json.loads(veri)["sonuc"]["_id"]
        print(f"{ad:48s}: durum {durum}, {sure:.2f} s")


def aralik():
    sistem, cerez = uye_ol("aralik%d" % os.getpid())
    istek(json.dumps({"tur": "hesap", "sistemId": sistem, "veri": {"a": 1}}), cerez=cerez)
    boru = [{"$project": {"r": {"$range": [0, 4000]}}}, {"$unwind": "$r"},
            {"$project": {"r": 1, "s": {"$range": [0, 4000]}}}, {"$unwind": "$s"}]
    bos = rss_kb()
    durum, veri, sure, _ = istek(json.dumps({"sistemId": sistem, "aggregate": boru}), "/finans/kayit/aggregate",
                                 cerez=cerez)
    tepe = rss_kb("VmHWM")
    mesaj = json.loads(veri)["durum"]
    print(f"aggregate $range 4000 ve iki $unwind (16 milyon belge): durum {durum}, {sure:.2f} s, "
          f"tepe bellek bostakinin {(tepe - bos) / 1024:.0f} MiB ustunde")
    hatalar = mesaj.get("hatalar") or [{}]
    print(f"  {mesaj['mesaj']} / {hatalar[0].get('sistemMesaji', '')[:120]}")


if __name__ == "__main__":
    parca = sys.argv[1]
    if parca == "tek":
        tek(int(sys.argv[4]))
    elif parca == "yigin":
        yigin(int(sys.argv[4]), int(sys.argv[5]))
    elif parca == "uye":
        uye()
    elif parca == "range":
        aralik()
