#!/bin/sh
# Installs the socket control: copies socketc.ocx from this folder into the
# system directory ($NUMORA_SYSTEM_DIR, else ~/.local/lib/numora), creating it.
set -u

here=$(cd "$(dirname "$0")" && pwd) || exit 1
source="$here/socketc.ocx"
system_dir=${NUMORA_SYSTEM_DIR:-${HOME:-.}/.local/lib/numora}
target="$system_dir/socketc.ocx"

fail() {
    echo "install.sh: $1" >&2
    echo "通信コントロールのインストールに失敗しました。" >&2
    exit 1
}

[ -f "$source" ] || fail "$source がありません (Numora をビルドしてから実行して下さい)。"
mkdir -p "$system_dir" 2>/dev/null || fail "$system_dir を作成できません。"
# Copy beside the target, then rename: a program that has the old control
# loaded keeps running on its own copy.
tmp="$target.new.$$"
cp "$source" "$tmp" 2>/dev/null || { rm -f "$tmp"; fail "$system_dir に書き込めません。"; }
mv -f "$tmp" "$target" 2>/dev/null || { rm -f "$tmp"; fail "$target を置けません。"; }

echo "通信コントロールをインストールしました: $target"
