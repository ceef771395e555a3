"""Runs the real norvel-sunucu for a test: a temporary working directory with
its own settings file, a certificate made with openssl and an embedded store
(or the MongoDB URI in NORVEL_TEST_MONGO_URI), and an HTTPS client with a
cookie jar."""

import http.client
import json
import os
import re
import secrets
import shutil
import socket
import ssl
import subprocess
import tempfile
import time


def bos_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Yanit:
    def __init__(self, durum, basliklar, govde):
        self.durum = durum
        self.basliklar = basliklar  # list of (name in lower case, value)
        self.govde = govde          # bytes

    def baslik(self, ad):
        ad = ad.lower()
        for a, d in self.basliklar:
            if a == ad:
                return d
        return None

    def json(self):
        return json.loads(self.govde)


class Istemci:
    """One keep-alive HTTPS connection; cookies from Set-Cookie are sent back."""

    def __init__(self, port):
        self.port = port
        self.cerezler = {}
        baglam = ssl.create_default_context()
        baglam.check_hostname = False
        baglam.verify_mode = ssl.CERT_NONE
        self._baglam = baglam
        self._baglanti = None

    def istek(self, yontem, yol, govde=None, basliklar=None):
        b = dict(basliklar or {})
        if self.cerezler:
            b["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cerezler.items())
        if isinstance(govde, (dict, list)):
            govde = json.dumps(govde).encode()
            b.setdefault("Content-Type", "application/json")
        elif isinstance(govde, str):
            govde = govde.encode()
        for deneme in range(2):
            if self._baglanti is None:
                self._baglanti = http.client.HTTPSConnection("127.0.0.1", self.port, context=self._baglam, timeout=60)
            try:
                self._baglanti.request(yontem, yol, body=govde, headers=b)
                y = self._baglanti.getresponse()
                veri = y.read()
                break
            except (ConnectionError, http.client.HTTPException):
                # The server may close an idle keep-alive connection; once
                # more on a new one.
                self._baglanti.close()
                self._baglanti = None
                if deneme == 1:
                    raise
        basliklar = [(a.lower(), d) for a, d in y.getheaders()]
        for a, d in basliklar:
            if a == "set-cookie":
                m = re.match(r"\s*([^=;]+)=([^;]*)", d)
                if m:
                    self.cerezler[m.group(1)] = m.group(2)
        if y.getheader("Connection", "").lower() == "close":
            self._baglanti.close()
            self._baglanti = None
        return Yanit(y.status, basliklar, veri)

    def post(self, yol, govde=None):
        return self.istek("POST", yol, govde if govde is not None else "",
                          {"Content-Type": "application/json"})

    def kapat(self):
        if self._baglanti is not None:
            self._baglanti.close()
            self._baglanti = None


def tls_baglan(port):
    """A raw TLS connection, for requests http.client cannot send (a body
    announced and never sent)."""
    baglam = ssl.create_default_context()
    baglam.check_hostname = False
    baglam.verify_mode = ssl.CERT_NONE
    ham = socket.create_connection(("127.0.0.1", port), timeout=30)
    return baglam.wrap_socket(ham, server_hostname="localhost")


def ham_yanit_oku(soket):
    """Reads one answer from `soket` (until its Content-Length, or the close)."""
    veri = b""
    while b"\r\n\r\n" not in veri:
        parca = soket.recv(65536)
        if not parca:
            break
        veri += parca
    bas, _, govde = veri.partition(b"\r\n\r\n")
    satirlar = bas.decode("latin-1").split("\r\n")
    durum = int(satirlar[0].split()[1])
    basliklar = []
    for satir in satirlar[1:]:
        ad, _, deger = satir.partition(":")
        basliklar.append((ad.strip().lower(), deger.strip()))
    uzunluk = next((int(d) for a, d in basliklar if a == "content-length"), None)
    while uzunluk is None or len(govde) < uzunluk:
        parca = soket.recv(65536)
        if not parca:
            break
        govde += parca
    return Yanit(durum, basliklar, govde)


class Sunucu:
    """Started on construction, killed by kapat(). `rotalar` is the route
    table the server printed at start: a set of (method, path)."""

    def __init__(self, yol, ayarlar=None):
        self.dizin = tempfile.mkdtemp(prefix="norvel-api-")
        self._surec = None
        try:
            subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                 "-keyout", os.path.join(self.dizin, "server.key"), "-out", os.path.join(self.dizin, "server.crt")],
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.port = bos_port()
            uri = os.environ.get("NORVEL_TEST_MONGO_URI") or "gomulu:veri"
            veritabani = "norvel_test_" + re.sub(r"[^A-Za-z0-9]", "_", os.path.basename(self.dizin))[:40]
            tum = {
                "port_as_string": str(self.port),
                "cert_file": "server.crt",
                "cert_key_file": "server.key",
                "mongo_uri": uri,
                "mongo_db": veritabani,
                "sifreleme_kiliti": secrets.token_hex(32),
                "uyg_adi": "api-belgesi-testi",
            }
            tum.update(ayarlar or {})
            with open(os.path.join(self.dizin, "norvel.env.json"), "w") as f:
                json.dump(tum, f)
            self._cikti = open(os.path.join(self.dizin, "stdout.txt"), "wb")
            self._hata = open(os.path.join(self.dizin, "stderr.txt"), "wb")
            self._surec = subprocess.Popen([yol], cwd=self.dizin, stdout=self._cikti, stderr=self._hata)
            son = time.monotonic() + 30
            while True:
                if self._surec.poll() is not None:
                    raise RuntimeError("norvel-sunucu cikti: " + self.stderr())
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                        break
                except OSError:
                    pass
                if time.monotonic() > son:
                    raise RuntimeError("norvel-sunucu 30 saniyede baglanti kabul etmedi: " + self.stderr())
                time.sleep(0.05)
            self.rotalar = self._rota_tablosu()
        except BaseException:
            self.kapat()
            raise

    def _rota_tablosu(self):
        # The table is printed before listening starts, so it is complete once
        # the port accepts connections. Rows: " METHOD  /path  N".
        rotalar = set()
        tabloda = False
        for satir in self.stdout().splitlines():
            if satir.strip().startswith("METOD"):
                tabloda = True
                continue
            if tabloda:
                parcalar = satir.split()
                if len(parcalar) < 2:
                    break
                rotalar.add((parcalar[0].upper(), parcalar[1]))
        if not rotalar:
            raise RuntimeError("sunucu rota tablosunu yazmadi: " + self.stdout())
        return rotalar

    def stdout(self):
        with open(os.path.join(self.dizin, "stdout.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(os.path.join(self.dizin, "stderr.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def istemci(self):
        return Istemci(self.port)

    def sinyal(self, sinyal):
        self._surec.send_signal(sinyal)

    def kapat(self):
        if self._surec is not None and self._surec.poll() is None:
            self._surec.kill()
            self._surec.wait()
        shutil.rmtree(self.dizin, ignore_errors=True)
