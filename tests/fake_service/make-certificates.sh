#!/bin/bash
# make-certificates.sh DIR [AUTHORITY NAME]: an authority made for one run (DIR/ca.pem, its key)
# and the stand-in's certificate for 127.0.0.1 signed by it (DIR/server.pem, DIR/server.key).
set -euo pipefail
dir=$1
name=${2:-Pavlune Test Authority}
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=$name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,IP:127.0.0.2\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext
