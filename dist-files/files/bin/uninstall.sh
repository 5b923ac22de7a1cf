#!/bin/sh
# Removes the socket control from the system directory ($NUMORA_SYSTEM_DIR,
# else ~/.local/lib/numora).
set -u

system_dir=${NUMORA_SYSTEM_DIR:-${HOME:-.}/.local/lib/numora}
target="$system_dir/socketc.ocx"

if [ ! -e "$target" ]; then
    echo "通信コントロールはインストールされていません: $target"
    exit 0
fi
if ! rm -f "$target" 2>/dev/null || [ -e "$target" ]; then
    echo "uninstall.sh: $target を削除できません。" >&2
    echo "通信コントロールのアンインストールに失敗しました。" >&2
    exit 1
fi
echo "通信コントロールをアンインストールしました: $target"
