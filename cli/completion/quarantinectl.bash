# bash completion for quarantinectl
_quarantinectl() {
    local cur prev words cword
    _init_completion || return
    local commands="quarantine list info restore delete activities stats status policy upload upload-constraints cleanset abort maintenance verify daemon help"
    local global="--home --no-wait --json --quiet --progress --help --version -V"
    case "$prev" in
        --home|--to) _filedir -d; return ;;
        --from-file) _filedir; return ;;
        --sort) COMPREPLY=($(compgen -W "location file threat time" -- "$cur")); return ;;
        --state) COMPREPLY=($(compgen -W "created posted running completed interrupted" -- "$cur")); return ;;
    esac
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --home|--to|--sort|--state|--threat|--client-id|--limit|--offset|--reason|--retention|--cleanset|--max-size|--md5|--sha1|--sha256|--from-file) ((i++)) ;;
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done
    local options=""
    case "$command" in
        "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
        quarantine) options="--threat --upload --client-id --from-file --null -0 --recursive -r --cross-file-systems"; [[ "$cur" != -* ]] && { _filedir; return; } ;;
        list) options="--sort --asc --desc --limit --all --offset" ;;
        restore) options="--to --no-xattrs" ;;
        activities) options="--state --limit --all --offset" ;;
        policy) COMPREPLY=($(compgen -W "apply revoke show --retention --cleanset" -- "$cur")); return ;;
        upload) options="--client-id" ;;
        upload-constraints) options="--enable --disable --native-only --max-size" ;;
        cleanset) options="check --md5 --sha1 --sha256" ;;
        abort) options="--reason" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    esac
    COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _quarantinectl quarantinectl
