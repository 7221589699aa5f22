# Sourced by scripts/windows-test.sh: mqtt_broker_start <folder> starts Debian's mosquitto on 127.0.0.1 with a TLS
# listener (a CA and a certificate for 127.0.0.1 made here with the openssl command) and a password file, for the
# MQTT link's Wine case. The port is picked outside the kernel's ephemeral range and picked again when another
# program holds it. Exports SOPORA_WINE_MQTT_{PORT,CA,USER,PASSWORD}; mqtt_broker_stop ends the broker.
mqtt_broker_pid=

mqtt_broker_start() {
    local dir=$1 ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes) attempt port
    mkdir -p "$dir"
    (
        cd "$dir"
        openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.crt -days 2 -subj "/CN=Sopora Wine test CA"
        openssl req "${ec[@]}" -keyout broker.key -out broker.csr -subj "/CN=127.0.0.1"
        printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >broker.ext
        openssl x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out broker.crt -days 2 \
            -extfile broker.ext
        : >passwords
        mosquitto_passwd -b passwords sopora "wine test pässword"
    ) >"$dir/make.log" 2>&1 || { cat "$dir/make.log" >&2; return 1; }
    for attempt in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 10000))
        # Run as root, the broker would switch to its own user and lose this folder's files.
        cat >"$dir/mosquitto.conf" <<CONF
persistence false
log_dest stderr
user $(id -un)
listener $port 127.0.0.1
cafile $dir/ca.crt
certfile $dir/broker.crt
keyfile $dir/broker.key
password_file $dir/passwords
allow_anonymous false
CONF
        /usr/sbin/mosquitto -c "$dir/mosquitto.conf" >"$dir/broker.log" 2>&1 &
        mqtt_broker_pid=$!
        for _ in $(seq 50); do
            grep -q running "$dir/broker.log" && break
            kill -0 "$mqtt_broker_pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$mqtt_broker_pid" 2>/dev/null && grep -q running "$dir/broker.log"; then
            export SOPORA_WINE_MQTT_PORT=$port SOPORA_WINE_MQTT_CA="Z:${dir//\//\\}\\ca.crt"
            export SOPORA_WINE_MQTT_USER=sopora SOPORA_WINE_MQTT_PASSWORD="wine test pässword"
            return 0
        fi
        mqtt_broker_stop
        grep -q "Address already in use" "$dir/broker.log" || break
    done
    echo "mqtt-test-broker: mosquitto did not start:" >&2
    cat "$dir/broker.log" >&2
    return 1
}

mqtt_broker_stop() {
    if [ -n "$mqtt_broker_pid" ]; then
        kill "$mqtt_broker_pid" 2>/dev/null || true
        wait "$mqtt_broker_pid" 2>/dev/null || true
        mqtt_broker_pid=
    fi
}
