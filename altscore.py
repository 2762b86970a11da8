import json,glob,re,os,collections,sys
T=json.load(open('/tmp/s8v/vall/truth.json'))
def semi(p,t):
    # min edit distance of p against any substring of t
    n=len(p); prev=[0]*(len(t)+1)
    for i in range(1,n+1):
        cur=[i]+[0]*len(t)
        for j in range(1,len(t)+1):
            cur[j]=min(prev[j]+1,cur[j-1]+1,prev[j-1]+(p[i-1]!=t[j-1]))
        prev=cur
    return min(prev)
tot=collections.Counter(); pick=collections.Counter(); n=0
for f in sorted(glob.glob('alt/*.txt')):
    k=os.path.basename(f)[:-4]; truth=re.sub(r'\s','',T[k]['text'])
    cols=collections.OrderedDict()
    for l in open(f):
        m=re.match(r'ALT (\S+ \S+) (\w+): (.*) \(([\d.]+)\)$',l.strip())
        if not m: continue
        cols.setdefault(m.group(1),{})[m.group(2)]=(re.sub(r'\s','',m.group(3)),float(m.group(4)))
    for c,v in cols.items():
        n+=1
        e={name:semi(s,truth)+max(0,0) for name,(s,cf) in v.items()}
        for name in e: tot[name]+=e[name]
        tot['oracle']+=min(e.values())
        # confidence choice between base and each alt
        for name in v:
            if name=='base': continue
            ch = name if v[name][1]>v['base'][1] else 'base'
            pick['conf_'+name]+=e[ch]
        allb=max(v,key=lambda x:v[x][1]); pick['conf_all']+=e[allb]
print(n,'columns'); print(dict(tot)); print(dict(pick))
