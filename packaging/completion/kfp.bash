# bash completion for kfp, kfp-cli and kfp-debug                   -*- shell-script -*-
#
# Installed once per program name; whichever bash-completion loads first registers all three.
# The options come from each program's --help, the chip models from "kfp-cli models" and the
# configuration options from "kfp-cli config show --names", so the completion offers what the
# installed programs take.

# Values of --programmer.
_kfp_programmer_values()
{
    COMPREPLY=($(compgen -W 'usb virtual virtual:' -- "$cur"))
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
    __ltrim_colon_completions "$cur"
}

# Files whose names end in one of the letters of $1 (the programs tell a file's kind by the last
# letter of its name, case-sensitively: x HEX, n BIN, e DEE), by the extensions of $2, and
# folders to walk into.
_kfp_image_files()
{
    local letters=$1 i
    local -a kept=()
    _filedir "$2"
    for i in "${COMPREPLY[@]}"; do
        if [[ -d ${i/#\~/$HOME} || $i == *[$letters] ]]; then
            kept+=("$i")
        fi
    done
    COMPREPLY=("${kept[@]}")
}

# Readline replaces only the part of the word after its last word-break character ("=" and ":"
# among them): the candidates lose what comes before it, as __ltrim_colon_completions does.
_kfp_trim_word_breaks()
{
    local raw=$1 prefix='' k c
    for ((k = ${#raw} - 1; k >= 0; k--)); do
        c=${raw:k:1}
        if [[ ($c == '=' || $c == ':') && $COMP_WORDBREAKS == *"$c"* ]]; then
            prefix=${raw:0:k+1}
            break
        fi
    done
    [[ $prefix ]] || return
    for k in "${!COMPREPLY[@]}"; do
        COMPREPLY[k]=${COMPREPLY[k]#"$prefix"}
    done
}

# "config set LABEL=VALUE": labels and values have blanks, so candidates are quoted the way a
# typed word would be. $1 is kfp-cli, the rest the options that choose the model (--model,
# --project, --config-dir).
_kfp_cli_assignments()
{
    local program=$1
    shift
    local typed=$cur quote=''
    case $typed in
        \"* | \'*)
            quote=${typed:0:1}
            typed=${typed:1}
            ;;
        *) typed=${typed//\\/} ;;
    esac
    # One "LABEL=VALUE" a line, the values of a label together.
    local line label last=''
    local -a found=()
    while IFS= read -r line; do
        [[ $line == *=* ]] || continue
        if [[ $typed == *=* ]]; then
            [[ $line == "$typed"* ]] && found+=("$line")
        else
            label=${line%%=*}=
            [[ $label == "$typed"* && $label != "$last" ]] && found+=("$label")
            last=$label
        fi
    done < <("$program" "$@" config show --names 2>/dev/null)
    local item
    COMPREPLY=()
    for item in "${found[@]}"; do
        if [[ $quote ]]; then
            COMPREPLY+=("$quote$item")
        else
            COMPREPLY+=("$(printf '%q' "$item")")
        fi
    done
    # A label is followed by its value, not by a blank.
    [[ $typed != *=* ]] && compopt -o nospace 2>/dev/null
    [[ $quote ]] || _kfp_trim_word_breaks "$cur"
}

_kfp_cli()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    local program=${words[0]/#\~/$HOME}
    local -a values_options=(--programmer --device --model --log-csv --config-dir --language
        --pee --dee --project --production-db --station --since)

    case $prev in
        --programmer)
            _kfp_programmer_values
            return
            ;;
        --model)
            COMPREPLY=($(compgen -W '$("$program" models 2>/dev/null)' -- "$cur"))
            return
            ;;
        --language)
            COMPREPLY=($(compgen -W 'english chinese' -- "$cur"))
            return
            ;;
        --project)
            _filedir prj
            return
            ;;
        --pee)
            _kfp_image_files xn '@(hex|ihx|bin)'
            return
            ;;
        --dee)
            _kfp_image_files e dee
            return
            ;;
        --log-csv)
            _filedir csv
            return
            ;;
        --config-dir)
            _filedir -d
            return
            ;;
        --production-db)
            COMPREPLY=($(compgen -W 'sqlite sqlite: postgresql://' -- "$cur"))
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[:/] ]] &&
                compopt -o nospace 2>/dev/null
            __ltrim_colon_completions "$cur"
            return
            ;;
        --device | --station | --since)
            return
            ;;
    esac
    $split && return

    # The command words, without the options and their values; and the options that choose the
    # model, for the configuration labels.
    local -a args=() model=()
    local i word ended=''
    for ((i = 1; i < ${#words[@]}; i++)); do
        word=${words[i]}
        if [[ ! $ended && " ${values_options[*]} " == *" $word "* ]]; then
            if [[ $word == --model || $word == --project || $word == --config-dir ]] &&
                ((i + 1 < cword || (i + 1 > cword && i + 1 < ${#words[@]}))); then
                model+=("$word" "${words[i + 1]/#\~/$HOME}")
            fi
            ((i++))
            continue
        fi
        ((i >= cword)) && continue
        if [[ ! $ended && $word == --*=* ]]; then
            case ${word%%=*} in
                --model | --project | --config-dir) model+=("$word") ;;
            esac
            continue
        fi
        if [[ ! $ended && $word == -- ]]; then
            ended=1
        elif [[ $ended || $word != -* || $word == -[0-9]* ]]; then
            args+=("$word")
        fi
    done

    if [[ ! $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$program")' -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    local command=${args[0]-} sub=${args[1]-}
    case ${#args[@]}:$command in
        0:)
            COMPREPLY=($(compgen -W 'list read write erase blank-check verify program config
                uid project models firmware login logout production help' -- "$cur"))
            ;;
        1:read | 1:write) COMPREPLY=($(compgen -W 'pee dee' -- "$cur")) ;;
        2:read | 2:write)
            case $sub in
                pee) _kfp_image_files xn '@(hex|ihx|bin)' ;;
                dee) _kfp_image_files e dee ;;
            esac
            ;;
        1:erase) COMPREPLY=($(compgen -W 'pee dee all' -- "$cur")) ;;
        1:verify | 1:program) _filedir prj ;;
        1:config) COMPREPLY=($(compgen -W 'show read write set' -- "$cur")) ;;
        1:uid) COMPREPLY=($(compgen -W 'show set step' -- "$cur")) ;;
        1:project) COMPREPLY=($(compgen -W 'info new' -- "$cur")) ;;
        2:project) _filedir prj ;;
        1:firmware) COMPREPLY=($(compgen -W 'check update' -- "$cur")) ;;
        2:firmware) [[ $sub == update ]] && _kfp_image_files x '@(hex|ihx)' ;;
        1:production) COMPREPLY=($(compgen -W 'report uid' -- "$cur")) ;;
        2:production) [[ $sub == uid ]] && COMPREPLY=($(compgen -W 'next' -- "$cur")) ;;
        3:production) [[ $sub == uid ]] && _filedir prj ;;
        *:config)
            [[ $sub == set ]] && _kfp_cli_assignments "$program" "${model[@]}"
            ;;
    esac
}
complete -F _kfp_cli kfp-cli

_kfp()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    case $prev in
        --programmer)
            _kfp_programmer_values
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "${words[0]/#\~/$HOME}")' -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    _filedir prj
}
complete -F _kfp kfp

_kfp_debug()
{
    local cur prev words cword split
    _init_completion -s -n : || return

    case $prev in
        --programmer)
            _kfp_programmer_values
            return
            ;;
        -x)
            _filedir
            return
            ;;
        -d | --directory)
            _filedir -d
            return
            ;;
        --device)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "${words[0]/#\~/$HOME}") -x -d' -- "$cur"))
        return
    fi
    _kfp_image_files xn '@(ihx|hex|bin)'
}
complete -F _kfp_debug kfp-debug

# ex: filetype=sh
