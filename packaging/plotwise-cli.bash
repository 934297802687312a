# bash completion for plotwise-cli
_plotwise_cli()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --style)
            mapfile -t COMPREPLY < <(compgen -W "open-street open-topo open-imagery google-satellite google-road bing-road bing-os" -- "$cur")
            return ;;
        --marker)
            mapfile -t COMPREPLY < <(compgen -W "red-dot blue-dot grn-dot yel-dot red-pin blue-pin grn-pin yel-pin" -- "$cur")
            return ;;
        --colour|--color)
            mapfile -t COMPREPLY < <(compgen -W "none red yellow blue black white" -- "$cur")
            return ;;
        --line-style)
            mapfile -t COMPREPLY < <(compgen -W "100 80 60 40 none" -- "$cur")
            return ;;
        --content)
            mapfile -t COMPREPLY < <(compgen -W "map markers path markers+path" -- "$cur")
            return ;;
        --save-key)
            mapfile -t COMPREPLY < <(compgen -W "google bing" -- "$cur")
            return ;;
        --basemap)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X '!*.mbtiles' -- "$cur"; compgen -d -- "$cur")
            return ;;
        --one-page)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X '!*.htm' -- "$cur"; compgen -d -- "$cur")
            return ;;
        --files-from)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --units)
            mapfile -t COMPREPLY < <(compgen -W "metric imperial" -- "$cur")
            return ;;
        --basemap-budget|--port)
            return ;;
        --start-dir|--out-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--style --marker --colour --color --line-style --content --start-dir --out-dir --open --serve --port --basemap --basemap-budget --one-page --part --files-from --recursive --units --save-key --stats --json --help --version" -- "$cur")
        return
    fi
    # Track files of the formats read, part files, and folders to find them in.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -X '!*.@(gpx|GPX|fit|FIT|tcx|TCX|kml|KML|geojson|GeoJSON|igc|IGC|gz|GZ|plotwise-part)' -- "$cur"; compgen -d -- "$cur")
}
complete -F _plotwise_cli plotwise-cli
